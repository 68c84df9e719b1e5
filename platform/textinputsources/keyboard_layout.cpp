/*
 * Reads the desktop's keyboard through xkbcommon and Xlib: what a key types, which physical layout
 * type the rule names imply, how keys repeat, and when any of this changes. A layout object holds
 * a compiled keymap and a fixed group, and needs no X connection once built. The type and repeat
 * queries each open a display for the one call. The watch keeps its own display and a thread that
 * turns X events into posted notices; a notice carries no details, so its receiver has to query
 * again.
 */
#include "platform/textinputsources/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::textinputsources {

namespace {

// Dead keys type nothing by themselves; the tablet shows their spacing accent.
std::string deadKeyText(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_dead_grave: return "`";
    case XKB_KEY_dead_acute: return "\u00B4";
    case XKB_KEY_dead_circumflex: return "^";
    case XKB_KEY_dead_tilde: return "~";
    case XKB_KEY_dead_diaeresis: return "\u00A8";
    case XKB_KEY_dead_cedilla: return "\u00B8";
    case XKB_KEY_dead_abovering: return "\u02DA";
    case XKB_KEY_dead_macron: return "\u00AF";
    case XKB_KEY_dead_caron: return "\u02C7";
    default: return {};
  }
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

}  // namespace

// Takes over the caller's reference to both objects, so the factories release them only on the
// paths that fail before this.
KeyboardLayout::KeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::uint32_t group)
    : context_(context), keymap_(keymap), group_(group) {}

KeyboardLayout::~KeyboardLayout() {
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const std::string& layout, const std::string& variant,
                                                          const std::string& model) {
  auto* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return nullptr;
  const xkb_rule_names names{"evdev", model.c_str(), layout.c_str(), variant.c_str(), ""};
  auto* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap, 0));
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromX11() {
  // Needed only while the keymap and group are read; the owner disconnects on every return.
  // xcb_connect gives an object even when it fails, hence the error check instead of a null check.
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owned(xcb_connect(nullptr, nullptr), xcb_disconnect);
  auto* connection = owned.get();
  if (xcb_connection_has_error(connection)) return nullptr;
  if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return nullptr;
  }
  const auto device = xkb_x11_get_core_keyboard_device_id(connection);
  auto* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // A missing keyboard device is reported as a negative id, in which case the context may exist
  // and must be released.
  if (!context || device < 0) {
    if (context) xkb_context_unref(context);
    return nullptr;
  }
  auto* keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  // Stays at the first group if the state cannot be read. The group is a snapshot: a later switch
  // shows only in a new object.
  std::uint32_t group = 0;
  if (auto* state = xkb_x11_state_new_from_device(keymap, connection, device)) {
    group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
  }
  return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap, group));
}

std::string KeyboardLayout::textForKeycode(std::uint32_t keycode, bool shift) const {
  // A fresh state for each call, so no modifier carries over from one key to the next.
  auto* state = xkb_state_new(keymap_);
  if (!state) return {};
  const auto shiftIndex = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  // The index becomes a bit, so index 0 gives mask 1. A keymap without the modifier gives the
  // invalid index, which must not be used as a shift count.
  const xkb_mod_mask_t mods = shift && shiftIndex != XKB_MOD_INVALID ? (1u << shiftIndex) : 0u;
  // Num Lock on, as a keypad without it has its digits on the keys.
  const auto numIndex = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_NUM);
  const xkb_mod_mask_t locked = numIndex != XKB_MOD_INVALID ? (1u << numIndex) : 0u;
  // Shift goes in as held down, Num Lock as locked, and the group as the locked layout.
  xkb_state_update_mask(state, mods, 0, locked, 0, 0, group_);
  char text[64] = {};
  xkb_state_key_get_utf8(state, keycode, text, sizeof text);
  std::string out(text);
  // A dead key has no UTF-8 text, so its keysym decides: keycode 34 on the French layout gives an
  // empty text, then dead_circumflex, then "^".
  if (out.empty()) out = deadKeyText(xkb_state_key_get_one_sym(state, keycode));
  xkb_state_unref(state);
  return out;
}

std::uint32_t layoutTypeFromNames(const std::optional<std::string>& model, const std::optional<std::string>& layout) {
  if (!model && !layout) return kLayoutTypeUnknown;
  // Only the first of several layouts counts: "jp,us" gives "jp". Without a comma the whole text
  // is taken.
  const auto first = layout ? layout->substr(0, layout->find(',')) : std::string();
  // Tested before the ISO models, as a "jp" layout on a pc105 is JIS.
  if (first == "jp" || model == "jp106") return kLayoutTypeJIS;
  if (model == "pc102" || model == "pc105") return kLayoutTypeISO;
  return kLayoutTypeANSI;
}

std::uint32_t currentLayoutType() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return kLayoutTypeUnknown;
  // Rules, model, layout, variant and options, each ended by a NUL.
  const Atom atom = XInternAtom(display.get(), "_XKB_RULES_NAMES", True);
  if (atom == None) return kLayoutTypeUnknown;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so up to 4096 bytes are read. A missing property still returns
  // Success, but with no data.
  if (XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), atom, 0, 1024, False, XA_STRING, &type,
                         &format, &count, &after, &data) != Success || data == nullptr || format != 8) {
    if (data) XFree(data);
    return kLayoutTypeUnknown;
  }
  std::vector<std::string> fields;
  std::string field;
  for (unsigned long i = 0; i < count; ++i) {
    if (data[i] == 0) {
      // Empty fields are kept too, since the position tells what a field is: "evdev", "pc105",
      // "us" puts the model at 1 and the layout at 2, which gives ISO.
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += static_cast<char>(data[i]);
    }
  }
  if (!field.empty()) fields.push_back(std::move(field));
  XFree(data);
  const auto at = [&](std::size_t i) {
    // An empty field counts as absent, so an empty model and layout together give the unknown
    // type, not ANSI.
    return i < fields.size() && !fields[i].empty() ? std::optional<std::string>(fields[i]) : std::nullopt;
  };
  return layoutTypeFromNames(at(1), at(2));
}

std::optional<KeyRepeat> currentKeyRepeat() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  auto* desc = XkbGetMap(display.get(), 0, XkbUseCoreKbd);
  if (!desc) return std::nullopt;
  std::optional<KeyRepeat> out;
  if (XkbGetControls(display.get(), XkbRepeatKeysMask, desc) == Success && desc->ctrls) {
    // The server gives milliseconds: 660 and 40 become 0.66 and 0.04 seconds.
    out = KeyRepeat{desc->ctrls->repeat_delay / 1000.0, desc->ctrls->repeat_interval / 1000.0};
  }
  XkbFreeKeyboard(desc, 0, True);
  return out;
}

namespace {

// Runs a thread that waits on the display and on a pipe, the pipe serving only to wake it for the
// end.
class XkbLayoutWatch final : public LayoutWatch {
 public:
  XkbLayoutWatch(DisplayPtr display, std::function<void(std::function<void()>)> post, std::function<void()> changed)
      : display_(std::move(display)), post_(std::move(post)), changed_(std::move(changed)) {
    // Without a pipe the thread still ends, as the poll below times out each second and stop_ is
    // looked at again.
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }
  ~XkbLayoutWatch() override {
    stop_ = true;
    // Written after stop_ is set, so the woken loop sees it. A failed write costs at most the
    // poll's timeout.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    // Joined before the pipe and the display, which the thread uses, are closed.
    thread_.join();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

 private:
  void run() {
    const int fd = ConnectionNumber(display_.get());
    while (!stop_) {
      // Xlib may already hold events in its own queue, for which the socket would not become
      // readable, so the queue is emptied before each poll.
      while (XPending(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        // Runs on this thread; post_ receives a copy of changed_ for each event, so a burst of
        // events posts several notices.
        post_(changed_);
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, wake_[0] >= 0 ? 2 : 1, 1000) < 0) break;
    }
  }

  DisplayPtr display_;
  std::function<void(std::function<void()>)> post_;
  std::function<void()> changed_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<LayoutWatch> watchLayoutChanges(std::function<void(std::function<void()>)> post,
                                                std::function<void()> changed) {
  // The watch gets a connection of its own, used by its thread alone after the hand-over below.
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return nullptr;
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display.get(), &opcode, &event, &error, &major, &minor)) return nullptr;
  XkbSelectEvents(display.get(), XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  // Of the state changes only the group is selected; otherwise each press of Shift would send a
  // notice. The controls are likewise narrowed to key repeat.
  XkbSelectEventDetails(display.get(), XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
  XkbSelectEventDetails(display.get(), XkbUseCoreKbd, XkbControlsNotify, XkbRepeatKeysMask, XkbRepeatKeysMask);
  XFlush(display.get());
  return std::make_unique<XkbLayoutWatch>(std::move(display), std::move(post), std::move(changed));
}

}  // namespace platform::textinputsources
