// The H.264 compression-session facility: a factory that creates sessions, each taking BGRA pixel
// buffers from its own pool and handing every compressed frame to the output callback given at
// creation, one output per submitted frame, in submission order.
//
// Ownership: the caller owns each session (destroying it invalidates it; no output arrives after
// the destructor returns). Threading: one thread at a time calls a session; the output callback
// runs on a thread of the backend (the libavcodec backend: the thread that called encode_frame,
// before encode_frame returns) and must not call back into the session.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/videotoolbox/sample_buffer.h"
#include "platform/videotoolbox/status_codes.h"

namespace platform::videotoolbox {

inline constexpr std::uint32_t kPixelFormat32BGRA = 0x42475241;  // 'BGRA'

// Session property keys (the platform's key names).
namespace property_key {
inline constexpr std::string_view kRealTime = "RealTime";
inline constexpr std::string_view kAllowFrameReordering = "AllowFrameReordering";
inline constexpr std::string_view kAverageBitRate = "AverageBitRate";
inline constexpr std::string_view kProfileLevel = "ProfileLevel";
inline constexpr std::string_view kDataRateLimits = "DataRateLimits";
inline constexpr std::string_view kExpectedFrameRate = "ExpectedFrameRate";
inline constexpr std::string_view kMaxKeyFrameInterval = "MaxKeyFrameInterval";
inline constexpr std::string_view kMaxKeyFrameIntervalDuration = "MaxKeyFrameIntervalDuration";
inline constexpr std::string_view kMaxFrameDelayCount = "MaxFrameDelayCount";
}  // namespace property_key

// A property value: Boolean, 32-bit integer, 32-bit float, constant string (profile levels), or an
// array of 32-bit integers (data-rate limits: bytes, seconds).
using PropertyValue = std::variant<bool, std::int32_t, float, std::string, std::vector<std::int32_t>>;

// A BGRA image taken from a session's pool; exclusive to its holder until submitted.
struct PixelBuffer {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t bytes_per_row = 0;
  std::vector<std::uint8_t> storage;  // height × bytes_per_row bytes

  std::size_t data_size() const { return storage.size(); }
  std::span<std::uint8_t> base_address() { return storage; }
};

class PixelBufferPool {
 public:
  virtual ~PixelBufferPool() = default;
  virtual std::expected<PixelBuffer, CVReturn> create_pixel_buffer() = 0;
};

// A presentation time: value / timescale seconds.
struct Time {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
};

struct EncodeOptions {
  bool force_key_frame = false;
};

// One frame's output: status 0 with a sample (or, with the dropped flag, without one), or a
// nonzero status of a failed encode.
using OutputCallback = std::function<void(OSStatus status, std::uint32_t flags, std::optional<SampleBuffer> sample)>;

class CompressionSession {
 public:
  virtual ~CompressionSession() = default;
  virtual OSStatus set_property(std::string_view key, const PropertyValue& value) = 0;
  virtual OSStatus prepare_to_encode_frames() = 0;
  // Null when the session has no pool (before preparation, or after a failure).
  virtual PixelBufferPool* pixel_buffer_pool() = 0;
  virtual OSStatus encode_frame(PixelBuffer buffer, Time presentation_time, EncodeOptions options) = 0;
};

struct SessionParameters {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t pixel_format = kPixelFormat32BGRA;
  bool require_hardware_encoder = true;
};

class CompressionSessions {
 public:
  virtual ~CompressionSessions() = default;
  virtual std::expected<std::unique_ptr<CompressionSession>, OSStatus> create(const SessionParameters& params,
                                                                            OutputCallback output) = 0;
};

}  // namespace platform::videotoolbox
