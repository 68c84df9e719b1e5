/*
 * Translates between HID keyboard usages and Linux key codes through two constant tables, with no
 * other state. One function looks a usage up in both tables; the other searches the modifier table
 * backwards, for the eight modifiers alone. Both return an empty optional when nothing matches.
 */
#include "platform/coregraphics/hid_keys.h"

#include <algorithm>

#include "platform/coregraphics/hardware_keys.h"

#include <array>

namespace platform::coregraphics {
namespace {

// Index: HID usage 0x00-0x94; 0 where no key.
constexpr std::array<std::uint8_t, 0x95> kKeys = {
    0,   0,   0,   0,   30,  48,  46,  32,  18,  33,  34,  35,  23,  36,  37,  38,   // 0x00
    50,  49,  24,  25,  16,  19,  31,  20,  22,  47,  17,  45,  21,  44,  2,   3,    // 0x10
    4,   5,   6,   7,   8,   9,   10,  11,  28,  1,   14,  15,  57,  12,  13,  26,   // 0x20
    27,  43,  43,  39,  40,  41,  51,  52,  53,  58,  59,  60,  61,  62,  63,  64,   // 0x30
    65,  66,  67,  68,  87,  88,  99,  70,  119, 110, 102, 104, 111, 107, 109, 106,  // 0x40
    105, 108, 103, 69,  98,  55,  74,  78,  96,  79,  80,  81,  75,  76,  77,  71,   // 0x50
    72,  73,  82,  83,  86,  127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190,  // 0x60
    191, 192, 193, 194, 134, 138, 130, 132, 128, 129, 131, 137, 133, 135, 136, 113,  // 0x70
    115, 114, 0,   0,   0,   121, 0,   89,  93,  124, 92,  94,  95,  0,   0,   0,    // 0x80
    122, 123, 90,  91,  85,                                                          // 0x90
};

// Left Control, Shift, Alt, Meta, then the right-hand four (usages 0xE0-0xE7).
constexpr std::array<std::uint8_t, 8> kModifiers = {29, 42, 56, 125, 97, 54, 100, 126};

}  // namespace

std::optional<std::uint16_t> linux_key_from_hid_usage(std::uint16_t usage) {
  std::uint16_t key = 0;
  if (usage < kKeys.size()) key = kKeys[usage];
  // The modifiers lie beyond the end of kKeys and have their own table: usage 0xE1 gives
  // kModifiers[1], 42.
  if (usage >= 0xE0 && usage <= 0xE7) key = kModifiers[usage - 0xE0];
  // Zero stands both for a gap in kKeys and for a usage outside both ranges, such as 0x95.
  if (key == 0) return std::nullopt;
  return key;
}

std::optional<std::uint16_t> hid_modifier_usage_from_linux_key(std::uint16_t key) {
  const auto found = std::find(kModifiers.begin(), kModifiers.end(), key);
  if (found == kModifiers.end()) return std::nullopt;
  // The index is the offset from 0xE0: key 97 is at index 4 and gives 0xE4, or 228.
  return static_cast<std::uint16_t>(0xE0 + (found - kModifiers.begin()));
}

}  // namespace platform::coregraphics
