// Conversions of a key's identity between the HID Keyboard/Keypad usage (page 0x07), the Mac virtual
// key code and the character written in profile key strings. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace sorvik_keymap {

// Usages 0 to 256 come from the table (0 means no key, or the A key); 0xFFFF passes through
// silently; any other larger usage passes through with a warning.
std::uint32_t convert_hid_to_mac(std::uint32_t usage);

// Codes 0 to 256 come from the table (0 is the HID usage of no event); larger codes pass through
// with a warning.
std::uint32_t convert_mac_to_hid(std::uint32_t code);

// The Mac code of the key that types `c`; letters are lower-case only. Backspace, tab, return,
// escape, space and delete are looked up by their key glyphs.
std::optional<std::uint32_t> convert_char_to_mac(char32_t c);

}  // namespace sorvik_keymap
