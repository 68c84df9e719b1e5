// The seven gesture units and the rendering front's maker of each, over the process's environment.
#pragma once

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_legacy_pan_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_legacy_pinch_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_legacy_rotation_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_space_key_pan_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_pan_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_pinch_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_rotation_unit.h"

namespace app::event_rendering {

// Each unit type gives a lambda with the same signature, so the makers of different units can be
// used alike. The lambda captures nothing and keeps no state between calls. Only the selection is
// passed on, so Unit must be constructible without an environment argument.
template <typename Unit>
auto QXGestureUnitMaker() {
  return [](QXOrivaneEventRenderUnit::Selection selection) -> QXOrivaneEventRenderUnit::Ptr {
    return QXOrivaneEventRenderUnit::renderUnitWithScreenSelection<Unit>(std::move(selection));
  };
}

}  // namespace app::event_rendering
