// The X keyboard's state: keys from XQueryKeymap by their evdev keycode, modifiers from the XKB
// state (held and locked), on a display connection of its own.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/hid_keys.h"

namespace platform::coregraphics {
namespace {

class X11KeyStateReader final : public KeyStateReader {
 public:
  explicit X11KeyStateReader(Display* display) : display_(display) {}
  ~X11KeyStateReader() override { XCloseDisplay(display_); }

  bool key_pressed(std::uint16_t hid_usage) override {
    const auto key = linux_key_from_hid_usage(hid_usage);
    if (!key) return false;
    // The server's key map is indexed by X keycode, which is the evdev code plus a fixed offset.
    const unsigned code = *key + kXKeycodeFromLinuxKeyOffset;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    // The map holds 256 bits, so the range test must come first. Keycode 50 is bit 2 of byte 6.
    return code < 256 && (keys[code / 8] & (1 << (code % 8))) != 0;
  }

  std::uint32_t modifier_flags() override {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return 0;
    // The effective modifiers, so a locked or latched one counts as well as a held one.
    const unsigned mods = state.mods;
    std::uint32_t flags = 0;
    if (mods & ShiftMask) flags |= kFlagShift;
    if (mods & ControlMask) flags |= kFlagControl;
    // Relies on the usual X layout, with Alt on Mod1 and Super on Mod4.
    if (mods & Mod1Mask) flags |= kFlagOption;
    if (mods & Mod4Mask) flags |= kFlagCommand;
    // Read from the locked set because the effective one also has this bit while the key is merely
    // held down.
    if (state.locked_mods & LockMask) flags |= kFlagCapsLock;
    return flags;
  }

 private:
  Display* display_;
};

}  // namespace

std::expected<std::unique_ptr<KeyStateReader>, PostError> x11_key_state_reader() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(PostError{"cannot open the X display"});
  return std::make_unique<X11KeyStateReader>(display);
}

}  // namespace platform::coregraphics
