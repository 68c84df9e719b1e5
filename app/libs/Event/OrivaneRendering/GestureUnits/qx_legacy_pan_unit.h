// A pan for applications that ignore trackpad gestures: the pointer moves to the fingers, then each
// moved record scrolls by the whole display points between its two locations (floored).
#pragma once

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_unit_environment.h"

namespace app::event_rendering {

class QXLegacyPanUnit final : public QXGestureRenderUnit {
 public:
  explicit QXLegacyPanUnit(QXGestureUnitEnvironment environment = QXProcessGestureUnitEnvironment());
  void renderEvent(const std::uint8_t* record) override;
  void __panBeginRenderEvent(const std::uint8_t* record);
  void __panRenderEvent(const std::uint8_t* record);
};

}  // namespace app::event_rendering
