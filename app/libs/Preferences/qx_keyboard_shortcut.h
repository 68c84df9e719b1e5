// One key combination: a Mac virtual key code with AppKit modifier flags, kept in the user
// defaults as {"v": 1, "keyCode", "flags"}. Key names come from the bound entity environment's
// key map (TRKeyboard), and failures are logged through that environment's log. A plain value;
// one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/libs/Preferences/qx_plistable.h"

namespace app::preferences {

inline constexpr std::uint32_t kQXShiftKeyMask = 0x20000;
inline constexpr std::uint32_t kQXControlKeyMask = 0x40000;
inline constexpr std::uint32_t kQXOptionKeyMask = 0x80000;
inline constexpr std::uint32_t kQXCommandKeyMask = 0x100000;

struct QXKeyCombo {
  std::uint32_t modifierFlags = 0;
  std::uint16_t keyCode = 0;
};

// The glyphs of the set modifier bits, Command, Option, Control, Shift in that order.
std::string modifier_glyphs(std::uint32_t flags);

class QXKeyboardShortcut final : public QXPlistable {
 public:
  QXKeyboardShortcut() = default;
  explicit QXKeyboardShortcut(QXKeyCombo combo) : combo_(combo) {}

  // The form of a shortcut of that key and flags; none when the key names no key.
  static std::optional<sorvik_utils::json::Value> plistWithKey(std::string_view key, std::uint32_t flags);

  // The modifier glyphs and the key's text upper-cased; none when the code has no text.
  std::optional<std::string> localizedDisplayString() const;
  // Read and written in place.
  QXKeyCombo* keyComboStruct() { return &combo_; }
  const QXKeyCombo& keyCombo() const { return combo_; }

  sorvik_utils::json::Value plist() const override;
  // Stops at the first missing or unusable entry, leaving both fields as they were.
  bool loadPlist(const sorvik_utils::json::Value* plist) override;

 private:
  QXKeyCombo combo_;
};

}  // namespace app::preferences
