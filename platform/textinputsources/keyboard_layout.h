// The desktop's keyboard layout as the tablet's keys show it: a keymap (from xkb rule names over
// the system's xkb data, or the X server's core keyboard with its current group) asked what a key
// types without and with Shift, a dead key giving its spacing accent; the physical layout type
// from the rule names; the key repeat settings; and the notices that any of these changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct xkb_context;
struct xkb_keymap;

namespace platform::textinputsources {

class KeyboardLayout {
 public:
  // None when the names give no keymap.
  static std::unique_ptr<KeyboardLayout> fromNames(const std::string& layout, const std::string& variant = {},
                                                   const std::string& model = "pc105");
  // The core keyboard of DISPLAY (its current group); none without a server or XKB.
  static std::unique_ptr<KeyboardLayout> fromX11();
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // The text the key with this xkb keycode types; empty when it types none.
  std::string textForKeycode(std::uint32_t keycode, bool shift) const;

 private:
  KeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::uint32_t group);
  xkb_context* context_;
  xkb_keymap* keymap_;
  std::uint32_t group_;
};

// The four-character physical layout codes.
inline constexpr std::uint32_t kLayoutTypeJIS = 0x4A495320;      // "JIS "
inline constexpr std::uint32_t kLayoutTypeISO = 0x49534F20;      // "ISO "
inline constexpr std::uint32_t kLayoutTypeANSI = 0x414E5349;     // "ANSI"
inline constexpr std::uint32_t kLayoutTypeUnknown = 0x3F3F3F3F;  // "????"

// From the rule names' model and layout ("jp" or jp106 → JIS, pc102/pc105 → ISO, else ANSI).
std::uint32_t layoutTypeFromNames(const std::optional<std::string>& model, const std::optional<std::string>& layout);
// The type of DISPLAY's _XKB_RULES_NAMES; "????" when there are none.
std::uint32_t currentLayoutType();

struct KeyRepeat {
  double delay = 0;     // seconds
  double interval = 0;  // seconds
};
// DISPLAY's repeat controls; none without a server.
std::optional<KeyRepeat> currentKeyRepeat();

// Tells `changed` (on the thread given by `post`) when the keyboard, its map or its group changes.
class LayoutWatch {
 public:
  virtual ~LayoutWatch() = default;
};
std::unique_ptr<LayoutWatch> watchLayoutChanges(std::function<void(std::function<void()>)> post,
                                                std::function<void()> changed);

}  // namespace platform::textinputsources
