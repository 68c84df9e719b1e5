/*
 * Pointer positions set by hand: one class returns the location it was given, the other keeps a
 * root position and converts it when asked.
 */
#include "platform/coregraphics/pointer.h"

#include "platform/coregraphics/ns_screen.h"

namespace platform::coregraphics {

std::optional<PointerLocation> ScriptedPointer::mouse_location() {
  std::lock_guard lock(mutex_);
  return location_;
}

void ScriptedPointer::move_to(std::optional<PointerLocation> location) {
  std::lock_guard lock(mutex_);
  location_ = location;
}

std::optional<PointerLocation> ScriptedRootPointer::mouse_location() {
  std::lock_guard lock(mutex_);
  if (!root_) return std::nullopt;
  // The display list is fetched at each query, not when the pointer was moved.
  return pointer_location_from_root(*screen_display_list(), root_->first, root_->second);
}

void ScriptedRootPointer::move_to_root(double x, double y) {
  std::lock_guard lock(mutex_);
  root_ = std::pair{x, y};
}

}  // namespace platform::coregraphics
