/*
 * Defines the three default finger gestures and the JSON form of a gesture and its modifier set. A
 * gesture is written and read through one member table, with a switch on the member's position
 * choosing the field in both directions. The modifier set travels as a single number and is
 * checked against the valid bits before it becomes a set.
 */
#include "sorvik_runtime/sorvik_runtime/store/gesture.h"

#include "sorvik_runtime/sorvik_runtime/store/record_io.h"

namespace sorvik_runtime::store::gesture {

MagicGesture MagicGesture::default_one_finger() {
  return MagicGesture{"Eraser", {}, MagicGestureAction::Eraser, ModifierKeys{}, true, "00FF00"};
}

// The modifier set holds Option (stored as 4) although the action is a right click, so the two
// fields are independent.
MagicGesture MagicGesture::default_two_finger() {
  return MagicGesture{"Right Click", {}, MagicGestureAction::RightMouse, ModifierKeys{MagicGestureModifierKey::Option},
                      true, "00FFFF"};
}

// The label says ALT, while the key stored in the set is Option.
MagicGesture MagicGesture::default_three_finger() {
  return MagicGesture{"ALT Key", {}, MagicGestureAction::ModifierKey, ModifierKeys{MagicGestureModifierKey::Option},
                      true, "00FFFF"};
}

}  // namespace sorvik_runtime::store::gesture

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::gesture::MagicGesture;
using sorvik_runtime::store::gesture::MagicGestureAction;
using sorvik_runtime::store::gesture::ModifierKeys;

// Accepts a number built only from the bits 2, 4, 8 and 16: 12 is Option with Shift (4 + 8), while
// 1 or 32 belongs to no key.
Result<ModifierKeys> Codec<ModifierKeys>::read(Reader& r) {
  auto bits = read_flag_bits(r, 0xff, ModifierKeys::kValidBits, "u8");
  if (!bits) return std::unexpected(bits.error());
  // from_bits gives no value for a bit outside kValidBits, so this dereference relies on the same
  // mask having been applied by the call above. Change both together.
  return *ModifierKeys::from_bits(static_cast<std::uint8_t>(*bits));
}

namespace {
// The order here fixes the case numbers in both switches below, from 0 for label to 5 for color.
constexpr Member kGestureMembers[] = {{"label"}, {"keys"}, {"action"}, {"modifier_key"}, {"color_enabled"}, {"color"}};
using sorvik_runtime::store::record_io::read_into;
}  // namespace

void Codec<MagicGesture>::write(Writer& w, const MagicGesture& v) {
  write_record(w, kGestureMembers, [&](std::size_t i) {
    switch (i) {
      case 0: Codec<std::string>::write(w, v.label); break;
      case 1: Codec<std::vector<std::vector<std::string>>>::write(w, v.keys); break;
      case 2: Codec<MagicGestureAction>::write(w, v.action); break;
      case 3: Codec<ModifierKeys>::write(w, v.modifier_key); break;
      case 4: Codec<bool>::write(w, v.color_enabled); break;
      // The default branch stands for position 5. A member appended to the table without its own
      // case would also land here and be written as the color.
      default: Codec<std::string>::write(w, v.color); break;
    }
  });
}

Result<MagicGesture> Codec<MagicGesture>::read(Reader& r) {
  // Fields are filled in place as members arrive; an error from any of them discards the whole
  // gesture.
  MagicGesture v;
  auto ok = read_record(r, "MagicGesture", kGestureMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.label);
      case 1: return read_into(r, v.keys);
      case 2: return read_into(r, v.action);
      case 3: return read_into(r, v.modifier_key);
      case 4: return read_into(r, v.color_enabled);
      default: return read_into(r, v.color);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
