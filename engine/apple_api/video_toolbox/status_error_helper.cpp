#include "apple_api/video_toolbox/status_error_helper.h"

#include <fmt/core.h>

#include "platform/videotoolbox/os_status_text.h"

namespace apple_api::video_toolbox::status_error_helper {

std::string Status::to_string() const {
  if (auto text = platform::videotoolbox::os_status_message(code)) {
    return fmt::format("os_status_to_string: {}", *text);
  }
  return fmt::format("Unknown OSStatus error: {}, try {}{}", code, kOsStatusLookupAddress, code);
}

std::string Status::debug() const { return fmt::format("Status({})", code); }

std::string CompressedFrameFlags::to_string() const {
  if (frame_dropped() && asynchronous()) return "Frame Dropped, Async";
  if (frame_dropped()) return "Frame Dropped";
  if (asynchronous()) return "Async";
  return "None";
}

}  // namespace apple_api::video_toolbox::status_error_helper
