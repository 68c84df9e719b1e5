// AppleEncoder: the codec's H.264 encoder on one compression session, configured for low-latency
// screen streaming (real time, no reordering, Main profile, BGRA in), with the byte budget turned
// into data rates. Each encoder owns its result queue (4 results); its session's callback feeds it.
//
// Threading: one thread at a time calls the encoder; results arrive from the platform's output
// thread (with the libavcodec backend, the thread inside encode_frame), so a caller that encodes
// and consumes on one thread must consume each result before queuing a fifth.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "apple_api/error/apple_error.h"
#include "apple_api/video_toolbox/compression.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/video_encoder/video_encoder_error.h"
#include "sorvik_utils/channel.h"

namespace sorvik_codec::video_encoder::apple {

using apple_api::AppleError;

// The data-rate settings of a byte budget: 70 % of it as average bits per second, and at most the
// budget in bytes per second, both clamped to the session's signed 32-bit range.
struct DataRates {
  std::uint64_t average_bytes = 0;
  std::uint64_t average_bits = 0;
  std::int32_t average_bits_setting = 0;
  std::int32_t limit_bytes = 0;

  static DataRates for_budget(std::uint64_t bytes_per_second);
};

class AppleEncoder {
 public:
  static std::expected<AppleEncoder, AppleError> create(const frame::FrameFormat& format,
                                                        platform::videotoolbox::CompressionSessions& sessions);

  std::expected<void, VideoEncoderError> encode_frame(const frame::FrameFormat& format, std::span<const std::uint8_t> pixels);
  std::expected<void, AppleError> set_encoder_data_rates(std::uint64_t bytes_per_second);
  // Waits for this encoder's next result.
  std::expected<std::vector<std::uint8_t>, VideoEncoderError> try_consume_encoded_frame();

  // The next encode asks for a key frame.
  void set_force_keyframe(bool force) { session_.set_force_keyframe(force); }
  bool force_keyframe() const { return session_.force_keyframe(); }

 private:
  using Result = apple_api::video_toolbox::compression::EncodeResult;

  AppleEncoder(sorvik_utils::channel::Receiver<Result> results, apple_api::video_toolbox::compression::CompressionSession session)
      : results_(std::move(results)), session_(std::move(session)) {}

  static void encode_callback(const sorvik_utils::channel::Sender<Result>& sender, Result result);

  sorvik_utils::channel::Receiver<Result> results_;
  // Declared last so it goes first: its callback holds the queue's only sender.
  apple_api::video_toolbox::compression::CompressionSession session_;
};

}  // namespace sorvik_codec::video_encoder::apple
