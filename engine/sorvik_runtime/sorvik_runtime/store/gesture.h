// The magic gesture an application profile binds to a one-, two- or three-finger touch: what it
// does (`MagicGestureAction`), which modifier keys it holds (a set of `MagicGestureModifierKey`
// bits in one byte), how it is labelled and whether it draws a coloured line preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sorvik_utils/json/codec.h"
#include "sorvik_runtime/sorvik_runtime/store/code_enum.h"
#include "sorvik_runtime/sorvik_runtime/store/type_info.h"

namespace sorvik_runtime::store::gesture {

enum class MagicGestureAction : std::uint8_t {
  Disabled = 0,
  Eraser = 1,
  Hover = 2,
  RightMouse = 3,
  MiddleMouse = 4,
  ModifierKey = 5,
};
SORVIK_STORED_CODES(MagicGestureAction, 0, 1, 2, 3, 4, 5)

enum class MagicGestureModifierKey : std::uint8_t { Command = 2, Option = 4, Shift = 8, Control = 16 };

// A set of modifier keys, stored as the OR of their bit values (0 to 30).
class ModifierKeys {
 public:
  static constexpr std::uint8_t kValidBits = 2 | 4 | 8 | 16;

  constexpr ModifierKeys() = default;
  constexpr ModifierKeys(std::initializer_list<MagicGestureModifierKey> keys) {
    for (auto k : keys) bits_ |= static_cast<std::uint8_t>(k);
  }
  // None when a bit outside the four keys is set.
  static constexpr std::optional<ModifierKeys> from_bits(std::uint8_t bits) {
    if ((bits & ~kValidBits) != 0) return std::nullopt;
    ModifierKeys k;
    k.bits_ = bits;
    return k;
  }
  constexpr std::uint8_t bits() const { return bits_; }
  constexpr bool contains(MagicGestureModifierKey key) const { return (bits_ & static_cast<std::uint8_t>(key)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  friend constexpr bool operator==(ModifierKeys, ModifierKeys) = default;

 private:
  std::uint8_t bits_ = 0;
};

struct MagicGesture {
  std::string label;
  std::vector<std::vector<std::string>> keys;
  MagicGestureAction action = MagicGestureAction::Disabled;
  ModifierKeys modifier_key;
  bool color_enabled = false;
  std::string color;  // RRGGBB, six hexadecimal digits, no sign

  static MagicGesture default_one_finger();
  static MagicGesture default_two_finger();
  static MagicGesture default_three_finger();
  friend bool operator==(const MagicGesture&, const MagicGesture&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<MagicGesture>) {
  return type_info::custom("sorvik_runtime::store::gesture::MagicGesture");
}

}  // namespace sorvik_runtime::store::gesture

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::gesture::ModifierKeys> {
  static void write(Writer& w, sorvik_runtime::store::gesture::ModifierKeys v) { w.unsigned_integer(v.bits()); }
  static Result<sorvik_runtime::store::gesture::ModifierKeys> read(Reader& r);
};

template <>
struct Codec<sorvik_runtime::store::gesture::MagicGesture> {
  static void write(Writer& w, const sorvik_runtime::store::gesture::MagicGesture& v);
  static Result<sorvik_runtime::store::gesture::MagicGesture> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
