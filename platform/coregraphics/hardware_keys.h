// The modifier keys held on the computer's own keyboards: XInput2 raw key events on DISPLAY,
// without the events XTest makes (its keyboard device is left out), reported as HID usages 224 to
// 231 (left Control, Shift, Alt, Meta, then the right-hand four) on the main queue.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/main_queue.h"

namespace platform::coregraphics {

// The HID usage of a Linux modifier key, or none for other keys.
std::optional<std::uint16_t> hid_modifier_usage_from_linux_key(std::uint16_t key);

class HardwareKeyWatch {
 public:
  using Changed = std::function<void(std::uint16_t hid_usage, bool pressed)>;
  virtual ~HardwareKeyWatch() = default;
};

// An error when the display cannot be opened or has no XInput 2.
std::expected<std::unique_ptr<HardwareKeyWatch>, std::string> x11_hardware_key_watch(
    std::shared_ptr<dispatch::MainQueue> queue, HardwareKeyWatch::Changed changed);

}  // namespace platform::coregraphics
