// AppleDecoder: the codec's H.264 decoder on one decompression session asking for BGRA pictures.
// Each decoder owns its result queue of 4, fed by its own session; when nobody reads, the
// platform's decoding thread waits in the send, which holds further pictures back. Results name
// the sample they answer, and `receive_frame` passes over those of access units before the latest
// one, so a picture that comes too late is never taken for the next frame's.
//
// Threading: one thread at a time calls the decoder; results arrive on the platform's decoding
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "apple_api/video_toolbox/decompression.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/video_decoder/video_decoder_error.h"
#include "sorvik_utils/channel.h"

namespace sorvik_codec::video_decoder::apple {

using DecodeResult = std::expected<frame::Frame, VideoDecoderError>;

class AppleDecoder {
 public:
  static constexpr std::size_t kResultQueue = 4;

  static AppleDecoder create(platform::videotoolbox::DecompressionSessions& sessions);

  AppleDecoder(AppleDecoder&&) noexcept = default;
  AppleDecoder& operator=(AppleDecoder&&) noexcept = default;

  // Submits one Annex B access unit; its picture arrives through `receive_frame`.
  std::expected<void, VideoDecoderError> decode(std::span<const std::uint8_t> access_unit);
  // The next result of the latest access unit, waiting up to `timeout`; none on time-out.
  std::optional<DecodeResult> receive_frame(sorvik_utils::channel::Clock::duration timeout);

 private:
  struct Item {
    std::uint64_t sample = 0;
    DecodeResult result;
  };

  AppleDecoder(apple_api::video_toolbox::decompression::DecompressionSession session,
               sorvik_utils::channel::Receiver<Item> results)
      : session_(std::move(session)), results_(std::move(results)) {}

  static void decode_callback(const sorvik_utils::channel::Sender<Item>& sender,
                              apple_api::video_toolbox::decompression::DecodeResult result);

  apple_api::video_toolbox::decompression::DecompressionSession session_;
  // Declared after the session so it goes first: a decoding thread blocked in a full queue's send
  // is released before the session waits for that thread.
  sorvik_utils::channel::Receiver<Item> results_;
  std::uint64_t first_current_sample_ = 0;
};

}  // namespace sorvik_codec::video_decoder::apple

namespace sorvik_codec::video_decoder {

// The codec's face of the platform decoder.
class VideoDecoder {
 public:
  static std::expected<VideoDecoder, VideoDecoderError> create(platform::videotoolbox::DecompressionSessions& sessions) {
    return VideoDecoder(apple::AppleDecoder::create(sessions));
  }
  std::expected<void, VideoDecoderError> decode(std::span<const std::uint8_t> access_unit) {
    return decoder_.decode(access_unit);
  }
  std::optional<apple::DecodeResult> receive_frame(sorvik_utils::channel::Clock::duration timeout) {
    return decoder_.receive_frame(timeout);
  }

 private:
  explicit VideoDecoder(apple::AppleDecoder decoder) : decoder_(std::move(decoder)) {}
  apple::AppleDecoder decoder_;
};

}  // namespace sorvik_codec::video_decoder
