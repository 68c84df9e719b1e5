// The display-list export over a given display list, so that tests can enumerate an X server of
// their own or a fake that fails.
#pragma once

#include <memory>

#include "platform/coregraphics/display_list.h"
#include "sorvik/monitors.h"

namespace sorvik_ffi_shared::monitors {

SorvikResult get_all(sorvik_monitors_t* monitors, std::shared_ptr<platform::coregraphics::DisplayList> list);

}  // namespace sorvik_ffi_shared::monitors
