// HID Keyboard/Keypad usages to Windows keys (scan code set 1). Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace sorvik_keymap::windows {

// An extended key carries the prefix 0xE0 in its high byte (0xE01C is keypad Enter).
struct ScanCode {
  std::uint16_t code = 0;
  bool operator==(const ScanCode&) const = default;
};

struct VirtualKey {
  std::uint16_t code = 0;
  bool operator==(const VirtualKey&) const = default;
};

using WindowsKey = std::variant<ScanCode, VirtualKey>;

// Nothing for usages without a mapping and, with a trace line, for usages of 0xE8 and above.
std::optional<WindowsKey> convert_hid_to_windows(std::uint16_t usage);

}  // namespace sorvik_keymap::windows
