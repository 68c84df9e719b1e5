// DecompressionSession: H.264 access units in Annex B form to BGRA pictures through one
// decompression session of the platform layer, created from the first parameter sets it sees.
//
// Ownership: the session owns the platform session (created lazily; dropping the session waits
// for it). Each session has its own result slot, so its pictures reach only the function that
// `init_empty` or `set_callback` gave it, and every result names the sample it answers.
// Threading: one thread at a time calls `decode`; results arrive on the platform's decoding
// thread, possibly after `decode` returned and during the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "apple_api/error/apple_error.h"
#include "platform/videotoolbox/decompression_session.h"

namespace apple_api::video_toolbox::decompression {

struct DecompressedFrame {
  std::vector<std::uint8_t> data;  // BGRA, 4 bytes a pixel
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytes_per_row = 0;
  friend bool operator==(const DecompressedFrame&, const DecompressedFrame&) = default;
};

struct DecodeResult {
  std::uint64_t sample = 0;  // the number `decode` submitted the answered sample under
  std::expected<DecompressedFrame, AppleError> result;
};
using ResultCallback = std::function<void(DecodeResult)>;

// The destination pixel-buffer attributes: the pixel format asked for.
struct ImageBufferAttributes {
  std::uint32_t pixel_format = platform::videotoolbox::kPixelFormat32BGRA;
};

class DecompressionSession {
 public:
  // No platform session yet: the first `decode` with parameter sets makes it.
  static DecompressionSession init_empty(platform::videotoolbox::DecompressionSessions& sessions,
                                         ImageBufferAttributes attributes, ResultCallback callback);
  // The platform session at once.
  static std::expected<DecompressionSession, AppleError> create(platform::videotoolbox::DecompressionSessions& sessions,
                                                                platform::videotoolbox::FormatDescription format,
                                                                ImageBufferAttributes attributes);

  DecompressionSession(DecompressionSession&&) noexcept = default;
  DecompressionSession& operator=(DecompressionSession&&) noexcept = default;
  ~DecompressionSession();

  // Replaces this session's result function; until one is set, results are dropped with a warning.
  void set_callback(ResultCallback callback);

  // Submits the coded slices of one access unit; their pictures come through the result function.
  std::expected<void, AppleError> decode(std::span<const std::uint8_t> access_unit);

  bool has_platform_session() const { return session_ != nullptr; }
  // Samples submitted so far; the next one is submitted under this number.
  std::uint64_t samples_submitted() const { return next_sample_; }

  // The result of one platform output (status, image): a picture, NonRecoverableError, or
  // CVPixelBufferInvalidSizeZero, with the log lines of each.
  static std::expected<DecompressedFrame, AppleError> convert_output(
      std::int32_t status, const std::optional<platform::videotoolbox::PixelBuffer>& image);

 private:
  struct CallbackSlot {
    std::mutex mutex;
    std::shared_ptr<const ResultCallback> callback;
  };

  DecompressionSession(platform::videotoolbox::DecompressionSessions& sessions, std::shared_ptr<CallbackSlot> slot)
      : sessions_(&sessions), slot_(std::move(slot)) {}

  std::expected<void, AppleError> start(platform::videotoolbox::FormatDescription format);
  static void deliver(CallbackSlot& slot, DecodeResult result);

  platform::videotoolbox::DecompressionSessions* sessions_;
  std::shared_ptr<CallbackSlot> slot_;
  std::optional<ImageBufferAttributes> attributes_;
  std::optional<platform::videotoolbox::FormatDescription> format_description_;
  std::unique_ptr<platform::videotoolbox::DecompressionSession> session_;
  std::uint64_t next_sample_ = 0;
};

}  // namespace apple_api::video_toolbox::decompression

namespace apple_api::video_toolbox {

struct VideoFormatDescription {
  // The sets in the order given, NAL unit header length 4. InvalidParameter without a sequence
  // and a picture parameter set, or with an empty set.
  static std::expected<platform::videotoolbox::FormatDescription, FormatDescriptionError>
  create_from_h264_parameter_sets(std::vector<std::span<const std::uint8_t>> sets);
};

}  // namespace apple_api::video_toolbox
