/*
 * Refuses an event whose key has no counterpart, naming the code in the error; event kinds other
 * than PostedKey and PostedHIDEvent pass unchecked.
 */
#include "platform/coregraphics/postable_events.h"

#include <string>

#include "platform/coregraphics/hid_keys.h"

namespace platform::coregraphics {

std::expected<void, PostError> postable(const PostedEvent& event) {
  if (const auto* k = std::get_if<PostedKey>(&event)) {
    if (k->mac_key_code != kMacKeyOption && k->mac_key_code != kMacKeyControl && k->mac_key_code != kMacKeyShift) {
      return std::unexpected(PostError{"no key for mac key code " + std::to_string(k->mac_key_code)});
    }
  }
  if (const auto* h = std::get_if<PostedHIDEvent>(&event)) {
    // FlagsChanged passes whatever its usage; for other types a usage such as 0x03, whose table
    // entry is 0, is refused.
    if (h->type != HIDEventType::FlagsChanged && !linux_key_from_hid_usage(h->hid_usage)) {
      return std::unexpected(PostError{"no key for HID usage " + std::to_string(h->hid_usage)});
    }
  }
  return {};
}

}  // namespace platform::coregraphics
