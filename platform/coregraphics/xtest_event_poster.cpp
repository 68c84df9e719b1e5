// XTest backend of the event poster. Root coordinates of the default screen are the global
// coordinates (origin top left). Every post is flushed, so events reach the server in order.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/hid_keys.h"
#include "platform/coregraphics/postable_events.h"
#include "platform/coregraphics/posted_event_ledger.h"
#include "platform/coregraphics/uinput_stylus.h"

namespace platform::coregraphics {
namespace {

// Buttons 0 left, 1 right, 2 centre, 3 back, 4 forward and further by their number (the
// button-number field when it names one beyond the centre).
unsigned int x_button(const PostedMouse& m) {
  const auto number = m.button_number > 2 ? static_cast<std::uint64_t>(m.button_number) : m.button;
  switch (number) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    // X buttons 4-7 are the wheels; back is 8, forward 9, and further buttons follow.
    default: return static_cast<unsigned int>(number + 5);
  }
}

class XTestEventPoster final : public EventPoster {
 public:
  explicit XTestEventPoster(Display* display) : display_(display) {}
  ~XTestEventPoster() override { XCloseDisplay(display_); }

  std::expected<void, PostError> post(const PostedEvent& event) override {
    if (auto carried = postable(event); !carried) return carried;
    if (const auto* m = std::get_if<PostedMouse>(&event)) return post_mouse(*m);
    if (const auto* k = std::get_if<PostedKey>(&event)) return post_key(*k);
    if (const auto* h = std::get_if<PostedHIDEvent>(&event)) return post_hid(*h);
    if (const auto* c = std::get_if<PostedCGEvent>(&event)) return post_cg(*c);
    return post_scroll(std::get<PostedScroll>(event));
  }

 private:
  std::expected<void, PostError> post_mouse(const PostedMouse& m) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), static_cast<int>(m.x), static_cast<int>(m.y), CurrentTime);
    posted_event_ledger().record(m);
    switch (m.kind) {
      case MouseEventKind::LeftMouseDown:
      case MouseEventKind::RightMouseDown:
      case MouseEventKind::OtherMouseDown:
        XTestFakeButtonEvent(display_, x_button(m), True, CurrentTime);
        break;
      case MouseEventKind::LeftMouseUp:
      case MouseEventKind::RightMouseUp:
      case MouseEventKind::OtherMouseUp:
        XTestFakeButtonEvent(display_, x_button(m), False, CurrentTime);
        break;
      default:
        break;
    }
    // Applied before the post returns: a pointer read that follows (where a relative move starts)
    // goes over another connection, which the server does not order after this one.
    XSync(display_, False);
    return {};
  }

  std::expected<void, PostError> post_key(const PostedKey& k) {
    KeySym sym = NoSymbol;
    if (k.mac_key_code == kMacKeyOption) sym = XK_Alt_L;
    if (k.mac_key_code == kMacKeyControl) sym = XK_Control_L;
    if (k.mac_key_code == kMacKeyShift) sym = XK_Shift_L;
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code == 0) return std::unexpected(PostError{"no key for mac key code " + std::to_string(k.mac_key_code)});
    XTestFakeKeyEvent(display_, code, k.down ? True : False, CurrentTime);
    XFlush(display_);
    return {};
  }

  std::expected<void, PostError> post_hid(const PostedHIDEvent& h) {
    if (h.type == HIDEventType::FlagsChanged) return post_flags(h.flags);
    const auto key = linux_key_from_hid_usage(h.hid_usage);
    if (!key) return std::unexpected(PostError{"no key for HID usage " + std::to_string(h.hid_usage)});
    XTestFakeKeyEvent(display_, *key + kXKeycodeFromLinuxKeyOffset, h.type == HIDEventType::KeyDown ? True : False,
                      CurrentTime);
    XFlush(display_);
    return {};
  }

  // Presses and releases the modifiers whose bits changed; a change of caps lock taps Caps_Lock.
  std::expected<void, PostError> post_flags(std::uint32_t flags) {
    static constexpr struct {
      std::uint32_t flag;
      KeySym sym;
    } kModifiers[] = {{kFlagShift, XK_Shift_L}, {kFlagControl, XK_Control_L}, {kFlagOption, XK_Alt_L},
                      {kFlagCommand, XK_Super_L}, {kFlagCapsLock, XK_Caps_Lock}};
    for (const auto& m : kModifiers) {
      if (((flags ^ held_flags_) & m.flag) == 0) continue;
      const KeyCode code = XKeysymToKeycode(display_, m.sym);
      if (code == 0) return std::unexpected(PostError{"the keyboard map has no modifier key"});
      const bool down = (flags & m.flag) != 0;
      if (m.flag == kFlagCapsLock) {
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
      } else {
        XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
      }
    }
    held_flags_ = flags;
    XFlush(display_);
    return {};
  }

  // The pointer part only: XTest has no pressure.
  std::expected<void, PostError> post_cg(const PostedCGEvent& c) {
    const auto click = c.fields.find(cgfield::ClickState);
    return post_mouse(PostedMouse{c.kind, c.button, c.x, c.y,
                                  click == c.fields.end() ? 0 : static_cast<std::int64_t>(click->second), 0});
  }

  // Whole clicks now; the remainder waits for the next scroll in the same direction.
  std::expected<void, PostError> post_scroll(const PostedScroll& s) {
    if (s.stepping) {
      step_wheel(pending_y_, s.wheel1, 4, 5);
      step_wheel(pending_x_, s.wheel2, 6, 7);
    } else {
      click_wheel(pending_y_, s.wheel1, 4, 5);
      click_wheel(pending_x_, s.wheel2, 6, 7);
    }
    XFlush(display_);
    return {};
  }
  // A step stands alone: a pixel remainder of earlier scrolls does not join it.
  void step_wheel(int& pending, std::int32_t pixels, unsigned int positive, unsigned int negative) {
    if (pixels == 0) return;
    pending = 0;
    click(pixels > 0 ? positive : negative);
  }
  void click(unsigned int button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
  }
  void click_wheel(int& pending, std::int32_t pixels, unsigned int positive, unsigned int negative) {
    if ((pending > 0 && pixels < 0) || (pending < 0 && pixels > 0)) pending = 0;
    pending += pixels;
    while (pending >= kScrollPixelsPerClick || pending <= -kScrollPixelsPerClick) {
      click(pending > 0 ? positive : negative);
      pending += pending > 0 ? -kScrollPixelsPerClick : kScrollPixelsPerClick;
    }
  }

  Display* display_;
  int pending_x_ = 0;
  int pending_y_ = 0;
  std::uint32_t held_flags_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<EventPoster>, PostError> xtest_event_poster() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(PostError{"cannot open the X display"});
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected(PostError{"the X display has no XTest extension"});
  }
  return std::make_unique<XTestEventPoster>(display);
}

std::optional<std::pair<int, int>> x11_root_size() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  const std::pair<int, int> size{DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
  XCloseDisplay(display);
  return size;
}

}  // namespace platform::coregraphics
