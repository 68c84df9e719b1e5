// HID keyboard usages (page 7) as Linux input key codes (KEY_*), the numbering of the kernel's
// HID driver; an X server on evdev (Xorg, Xvfb) numbers the same key as that code plus 8.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::coregraphics {

// None for usages with no Linux key.
std::optional<std::uint16_t> linux_key_from_hid_usage(std::uint16_t usage);

inline constexpr std::uint16_t kXKeycodeFromLinuxKeyOffset = 8;

}  // namespace platform::coregraphics
