// XQueryPointer on a connection of its own, turned to the bottom-left global space of screen frames
// by the screens' own turn.
#include <X11/Xlib.h>

#include <mutex>
#include <string>
#include <utility>

#include "platform/coregraphics/ns_screen.h"
#include "platform/coregraphics/pointer.h"

namespace platform::coregraphics {

namespace {

class X11Pointer final : public Pointer {
 public:
  // A null list: the process's screen list, asked at each call (a test may install another).
  X11Pointer(std::string display_name, std::shared_ptr<DisplayList> list)
      : display_name_(std::move(display_name)), list_(std::move(list)) {}
  ~X11Pointer() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::optional<PointerLocation> mouse_location() override {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr) display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (display_ == nullptr) return std::nullopt;
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y, &win_x, &win_y,
                       &mask))
      return std::nullopt;
    const auto list = list_ ? list_ : screen_display_list();
    return pointer_location_from_root(*list, root_x, root_y);
  }

 private:
  std::string display_name_;
  std::shared_ptr<DisplayList> list_;
  std::mutex mutex_;
  Display* display_ = nullptr;
};

}  // namespace

std::shared_ptr<Pointer> system_pointer() {
  static const auto pointer = std::make_shared<X11Pointer>("", nullptr);
  return pointer;
}

std::shared_ptr<Pointer> x11_pointer(std::string display_name, std::shared_ptr<DisplayList> list) {
  return std::make_shared<X11Pointer>(std::move(display_name), std::move(list));
}

}  // namespace platform::coregraphics
