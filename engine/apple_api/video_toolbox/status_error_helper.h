// Status (an OSStatus of a platform call) and CompressedFrameFlags (the encode-information flags
// that come with every compressed output).
#pragma once

#include <cstdint>
#include <string>

namespace apple_api::video_toolbox::status_error_helper {

// Where a code without a message text can be looked up; the code is appended.
inline constexpr const char* kOsStatusLookupAddress = "https://www.osstatus.com/search/results?search=";

struct Status {
  std::int32_t code = 0;

  // "os_status_to_string: " and the platform's message text, or "Unknown OSStatus error: {code},
  // try " and the look-up address for the code.
  std::string to_string() const;
  // "Status({code})".
  std::string debug() const;

  friend bool operator==(const Status&, const Status&) = default;
};

struct CompressedFrameFlags {
  static constexpr std::uint32_t kAsynchronous = 1U << 0;
  static constexpr std::uint32_t kFrameDropped = 1U << 1;

  std::uint32_t bits = 0;

  bool frame_dropped() const { return (bits & kFrameDropped) != 0; }
  bool asynchronous() const { return (bits & kAsynchronous) != 0; }
  // "Frame Dropped", "Async" (in that order, joined by ", ") for the set bits; "None" otherwise.
  std::string to_string() const;
};

}  // namespace apple_api::video_toolbox::status_error_helper
