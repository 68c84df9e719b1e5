/*
 * Gives the program one shared display list, built on XRandR at the first call.
 */
#include "platform/coregraphics/display_list.h"

#include "platform/coregraphics/xrandr_display_list.h"

namespace platform::coregraphics {

std::shared_ptr<DisplayList> system_display_list() {
  static const std::shared_ptr<DisplayList> list = std::make_shared<XrandrDisplayList>();
  return list;
}

}  // namespace platform::coregraphics
