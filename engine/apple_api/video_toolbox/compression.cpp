/*
 * Feeds raw frames to a platform H.264 encoder and hands the finished bytes to a callback. encode
 * copies the pixels into a buffer from the session's pool and submits it with a running time
 * stamp; the output comes back through encode_callback, which converts it with
 * CompressedFrameProcessor and calls the callback held in the slot. That slot, guarded by a mutex,
 * is shared between the calling side and the output side. The property setters go through
 * set_property, which turns a failing status into an error.
 */
#include "apple_api/video_toolbox/compression.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "apple_api/video_toolbox/cm_sample_buffer_processor.h"
#include "sorvik_utils/log.h"

namespace apple_api::video_toolbox::compression {
namespace {

namespace vt = platform::videotoolbox;
constexpr std::string_view kTarget = "apple_api::video_toolbox::compression";

AppleError video_toolbox_error(std::int32_t status) { return VideoToolboxError::from(status); }

// Casting NaN or a float outside the int32_t range is undefined behaviour, so those cases are
// settled before the cast. For example, 1.9 gives 1 and 3e9 gives 2147483647.
std::int32_t saturating_seconds(float seconds) {
  if (std::isnan(seconds)) return 0;
  // As a float the int32_t maximum rounds up to 2147483648, so >= also catches the first value
  // that would not fit.
  if (seconds >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (seconds <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(seconds);
}

// Bytes the row copy reads from the source: every buffer row but the last at the source's stride,
// then one row of the buffer's width.
std::uint64_t source_bytes_needed(const vt::PixelBuffer& buffer, std::uint64_t source_bytes_per_row) {
  // Without this, height - 1 would wrap around to a huge unsigned number.
  if (buffer.height == 0) return 0;
  // The last row needs no padding behind it: 3 rows of 2 pixels at a stride of 16 need 2 * 16 + 8
  // = 40 bytes, not 48.
  return (buffer.height - 1) * source_bytes_per_row + buffer.width * 4;
}

}  // namespace

std::expected<CompressionSession, AppleError> CompressionSession::create(vt::CompressionSessions& sessions,
                                                                         std::uint64_t width, std::uint64_t height,
                                                                         std::uint32_t pixel_format) {
  sorvik_utils::log::trace(kTarget, "VIDEO ENCODER: setting up video encoder with format: {}x{}", width, height);
  // The lambda below holds its own reference to the slot and none to the CompressionSession, so
  // the session can be returned by move and a late output still finds a live mutex.
  auto slot = std::make_shared<CallbackSlot>();
  const vt::SessionParameters params{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), pixel_format,
                                      true};
  auto created = sessions.create(params, [slot](std::int32_t status, std::uint32_t flags,
                                              std::optional<vt::SampleBuffer> sample) {
    encode_callback(*slot, status, flags, std::move(sample));
  });
  if (!created) return std::unexpected(video_toolbox_error(created.error()));
  const auto status = (*created)->prepare_to_encode_frames();
  sorvik_utils::log::debug(kTarget, "VTCompressionSessionPrepareToEncodeFrames status: {}", status);
  if (status != vt::kNoErr) {
    const auto error = video_toolbox_error(status);
    sorvik_utils::log::error(kTarget,
                             "A non-recoverable encoding error occured while preparing the encoder with OSStatus `{}`: {}",
                             status, error.to_string());
    return std::unexpected(error);
  }
  return CompressionSession(std::move(*created), std::move(slot));
}

void CompressionSession::set_callback(OutputCallback callback) {
  // The old function is swapped out, not stopped: an output that has already copied the pointer
  // still runs it after this returns.
  auto shared = std::make_shared<const OutputCallback>(std::move(callback));
  std::lock_guard lock(slot_->mutex);
  slot_->callback = std::move(shared);
}

void CompressionSession::encode_callback(CallbackSlot& slot, std::int32_t status, std::uint32_t flags,
                                         std::optional<vt::SampleBuffer> sample) {
  // Nothing may travel back into the platform's output thread.
  try {
    EncodeResult result = [&]() -> EncodeResult {
      if (status != vt::kNoErr) {
        auto error = AppleError::non_recoverable(video_toolbox_error(status));
        sorvik_utils::log::debug(kTarget, "{}", error.debug());
        return std::unexpected(std::move(error));
      }
      auto bytes = CompressedFrameProcessor::process({flags}, sample ? &*sample : nullptr);
      if (!bytes) return std::unexpected(AppleError(bytes.error()));
      return std::move(*bytes);
    }();
    std::shared_ptr<const OutputCallback> callback;
    {
      // Just the pointer is copied under the lock. The call happens after the lock is released, so
      // a callback may call set_callback without deadlocking, and it stays alive even if replaced
      // meanwhile.
      std::lock_guard lock(slot.mutex);
      callback = slot.callback;
    }
    if (!callback) {
      sorvik_utils::log::warn(kTarget, "No registered encoder callback");
      return;
    }
    (*callback)(std::move(result));
  } catch (const std::exception& e) {
    sorvik_utils::log::error(kTarget, "encoder output callback failed: {}", e.what());
  }
}

std::expected<void, AppleError> CompressionSession::set_property(std::string_view key, const vt::PropertyValue& value) {
  if (const auto status = session_->set_property(key, value); status != vt::kNoErr) {
    return std::unexpected(video_toolbox_error(status));
  }
  return {};
}

std::expected<void, AppleError> CompressionSession::set_bool_property(compression_types::CompressionProperty property,
                                                                      bool value) {
  return set_property(compression_types::property_key(property), value);
}

std::expected<void, AppleError> CompressionSession::set_int_property(compression_types::CompressionProperty property,
                                                                     std::int32_t value) {
  return set_property(compression_types::property_key(property), value);
}

std::expected<void, AppleError> CompressionSession::set_float_property(compression_types::CompressionProperty property,
                                                                       float value) {
  return set_property(compression_types::property_key(property), value);
}

// The level is written as text, namely its constant's name; one without a platform constant stops
// the program before the session is touched.
std::expected<void, AppleError> CompressionSession::set_profile_level(compression_types::CompressionProperty property,
                                                                      compression_types::CompressionProfileLevel level) {
  return set_property(compression_types::property_key(property),
                      std::string(compression_types::profile_level_constant(level)));
}

std::expected<void, AppleError> CompressionSession::set_soft_limit_avg_bitrate(std::int32_t bits_per_second) {
  return set_property(vt::property_key::kAverageBitRate, bits_per_second);
}

std::expected<void, AppleError> CompressionSession::set_data_limits(std::int32_t bytes, float seconds) {
  // The pair is ordered bytes first, then seconds; a window of 1.5 seconds is written as 1.
  return set_property(vt::property_key::kDataRateLimits, std::vector<std::int32_t>{bytes, saturating_seconds(seconds)});
}

std::expected<void, AppleError> CompressionSession::encode(std::uint64_t width, std::uint64_t height,
                                                           std::uint64_t bytes_per_row,
                                                           std::span<const std::uint8_t> pixels) {
  auto* pool = session_->pixel_buffer_pool();
  if (!pool) return std::unexpected(AppleError(VideoToolboxError(VideoToolboxError::Kind::AllocationFailedErr)));
  auto buffer = pool->create_pixel_buffer();
  if (!buffer) {
    auto error = AppleError::non_recoverable(CoreVideoError::from(buffer.error()));
    sorvik_utils::log::error(kTarget, "A non-recoverable encoding error occured with OSStatus `{}`: {}", buffer.error(),
                             error.to_string());
    return std::unexpected(std::move(error));
  }
  sorvik_utils::log::trace(kTarget, "VIDEO ENCODER: encoding frame with format: {}x{}", width, height);

  auto destination = buffer->base_address();
  // One block copy is possible when neither side has row padding and both strides agree. For a
  // width of 100 each stride must be 400.
  const bool same_layout = buffer->width * 4 == buffer->bytes_per_row && width * 4 == bytes_per_row &&
                           buffer->bytes_per_row == bytes_per_row;
  if (same_layout && pixels.size() >= buffer->data_size()) {
    std::memcpy(destination.data(), pixels.data(), buffer->data_size());
  } else if (pixels.size() >= source_bytes_needed(*buffer, bytes_per_row)) {
    for (std::uint64_t y = 0; y < buffer->height; ++y) {
      // The strides may differ and just the visible pixels move: with a width of 100, a buffer
      // stride of 448 and a source stride of 400, row 2 goes from offset 800 to offset 896.
      std::memcpy(destination.data() + y * buffer->bytes_per_row, pixels.data() + y * bytes_per_row, buffer->width * 4);
    }
  } else {
    // A short source is refused before anything is read; the session stays usable.
    return std::unexpected(AppleError(VideoToolboxError(VideoToolboxError::Kind::ParameterErr)));
  }

  // Time is counted in sixtieths of a second per frame, so frame 90 is stamped 90/60 = 1.5 seconds
  // whatever the real capture time.
  const vt::Time presentation_time{frame_counter_, 60};
  // Moves on before the submission, so a frame the encoder rejects still uses up its number; a
  // refused source does not get this far. Restarting at 0 avoids signed overflow, which is
  // undefined.
  frame_counter_ = frame_counter_ == std::numeric_limits<std::int64_t>::max() ? 0 : frame_counter_ + 1;
  // Reads the request and clears it in one step, so it applies to a single frame.
  const vt::EncodeOptions options{std::exchange(force_keyframe_, false)};
  if (const auto status = session_->encode_frame(std::move(*buffer), presentation_time, options); status != vt::kNoErr) {
    auto error = AppleError::non_recoverable(video_toolbox_error(status));
    sorvik_utils::log::debug(kTarget, "{}", error.debug());
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace apple_api::video_toolbox::compression
