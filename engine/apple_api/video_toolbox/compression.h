// CompressionSession: one H.264 compression session of the platform layer with its property
// setters, the frame copy into the session's pixel buffers, and its output callback.
//
// Ownership: the session owns the platform session; dropping it invalidates the platform session.
// Each session has its own callback slot, so outputs reach only the callback of the session that
// encoded them. Threading: one thread at a time calls the session; the callback runs on the
// platform's output thread (see platform/videotoolbox/compression_session.h) and may be replaced
// from another thread while outputs arrive.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "apple_api/error/apple_error.h"
#include "apple_api/video_toolbox/compression_types.h"
#include "platform/videotoolbox/compression_session.h"

namespace apple_api::video_toolbox::compression {

using EncodeResult = std::expected<std::vector<std::uint8_t>, AppleError>;
using OutputCallback = std::function<void(EncodeResult)>;

class CompressionSession {
 public:
  static std::expected<CompressionSession, AppleError> create(platform::videotoolbox::CompressionSessions& sessions,
                                                              std::uint64_t width, std::uint64_t height,
                                                              std::uint32_t pixel_format);

  // Replaces this session's callback; until one is set, outputs are dropped with a warning.
  void set_callback(OutputCallback callback);

  std::expected<void, AppleError> set_bool_property(compression_types::CompressionProperty property, bool value);
  std::expected<void, AppleError> set_int_property(compression_types::CompressionProperty property, std::int32_t value);
  std::expected<void, AppleError> set_float_property(compression_types::CompressionProperty property, float value);
  std::expected<void, AppleError> set_profile_level(compression_types::CompressionProperty property,
                                                    compression_types::CompressionProfileLevel level);
  std::expected<void, AppleError> set_soft_limit_avg_bitrate(std::int32_t bits_per_second);
  // At most `bytes` in any window of `seconds` (truncated toward zero, saturating; NaN gives 0).
  std::expected<void, AppleError> set_data_limits(std::int32_t bytes, float seconds);

  // Copies one BGRA frame into a pixel buffer and submits it; the result arrives through the
  // callback. A source too short for the buffer's rows is refused (ParameterErr), never over-read.
  std::expected<void, AppleError> encode(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_row,
                                         std::span<const std::uint8_t> pixels);

  std::int64_t frame_counter() const { return frame_counter_; }
  void set_frame_counter(std::int64_t counter) { frame_counter_ = counter; }
  bool force_keyframe() const { return force_keyframe_; }
  void set_force_keyframe(bool force) { force_keyframe_ = force; }

 private:
  struct CallbackSlot {
    std::mutex mutex;
    std::shared_ptr<const OutputCallback> callback;
  };

  CompressionSession(std::unique_ptr<platform::videotoolbox::CompressionSession> session,
                     std::shared_ptr<CallbackSlot> slot)
      : slot_(std::move(slot)), session_(std::move(session)) {}

  static void encode_callback(CallbackSlot& slot, std::int32_t status, std::uint32_t flags,
                              std::optional<platform::videotoolbox::SampleBuffer> sample);
  std::expected<void, AppleError> set_property(std::string_view key, const platform::videotoolbox::PropertyValue& value);

  std::shared_ptr<CallbackSlot> slot_;
  std::unique_ptr<platform::videotoolbox::CompressionSession> session_;
  std::int64_t frame_counter_ = 0;
  bool force_keyframe_ = false;
};

}  // namespace apple_api::video_toolbox::compression
