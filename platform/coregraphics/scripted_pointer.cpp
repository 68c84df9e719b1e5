#include "platform/coregraphics/pointer.h"

namespace platform::coregraphics {

std::optional<PointerLocation> ScriptedPointer::mouse_location() {
  std::lock_guard lock(mutex_);
  return location_;
}

void ScriptedPointer::move_to(std::optional<PointerLocation> location) {
  std::lock_guard lock(mutex_);
  location_ = location;
}

}  // namespace platform::coregraphics
