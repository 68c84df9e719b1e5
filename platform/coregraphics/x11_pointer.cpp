// XQueryPointer on a connection of its own, turned to the bottom-left global space of screen frames.
#include <X11/Xlib.h>

#include <mutex>

#include "platform/coregraphics/display_screen.h"
#include "platform/coregraphics/pointer.h"

namespace platform::coregraphics {

namespace {

class X11Pointer final : public Pointer {
 public:
  ~X11Pointer() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::optional<PointerLocation> mouse_location() override {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return std::nullopt;
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y, &win_x, &win_y,
                       &mask))
      return std::nullopt;
    return PointerLocation{static_cast<double>(root_x), global_height(*system_display_list()) - root_y};
  }

 private:
  std::mutex mutex_;
  Display* display_ = nullptr;
};

}  // namespace

std::shared_ptr<Pointer> system_pointer() {
  static const auto pointer = std::make_shared<X11Pointer>();
  return pointer;
}

}  // namespace platform::coregraphics
