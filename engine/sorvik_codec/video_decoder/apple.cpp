/*
 * Turns the callback of a decompression session into a queue of decoded BGRA frames that a caller
 * can wait on with a time limit. decode notes the session's sample count and submits the access
 * unit; the callback converts each picture or error and queues it under its sample number;
 * receive_frame uses the noted count to skip results of earlier units.
 */
#include "sorvik_codec/video_decoder/apple.h"

#include "sorvik_utils/log.h"

namespace sorvik_codec::video_decoder::apple {

namespace {
constexpr std::string_view kAppleTarget = "sorvik_codec::video_decoder::apple";
namespace decompression = apple_api::video_toolbox::decompression;
}  // namespace

AppleDecoder AppleDecoder::create(platform::videotoolbox::DecompressionSessions& sessions) {
  auto [sender, receiver] = sorvik_utils::channel::bounded<Item>(kResultQueue);
  auto session = decompression::DecompressionSession::init_empty(
      sessions, decompression::ImageBufferAttributes{platform::videotoolbox::kPixelFormat32BGRA},
      [sender = std::move(sender)](decompression::DecodeResult result) { decode_callback(sender, std::move(result)); });
  return AppleDecoder(std::move(session), std::move(receiver));
}

std::expected<void, VideoDecoderError> AppleDecoder::decode(std::span<const std::uint8_t> access_unit) {
  if (access_unit.empty()) return std::unexpected(VideoDecoderError::Kind::EmptyDataStream);
  // Read before submitting, so the new unit is not counted yet. With 5 samples submitted so far,
  // receive_frame drops results numbered 0 to 4.
  first_current_sample_ = session_.samples_submitted();
  if (auto decoded = session_.decode(access_unit); !decoded) {
    return std::unexpected(VideoDecoderError::internal_api_error(decoded.error()));
  }
  return {};
}

std::optional<DecodeResult> AppleDecoder::receive_frame(sorvik_utils::channel::Clock::duration timeout) {
  // One deadline covers the whole loop, so dropping late results does not lengthen the caller's
  // wait.
  const auto deadline = sorvik_utils::channel::Clock::now() + timeout;
  for (;;) {
    auto item = results_.recv_deadline(deadline);
    if (!item) return std::nullopt;
    if (item->sample >= first_current_sample_) return std::move(item->result);
    sorvik_utils::log::debug(kAppleTarget, "dropping the late result of sample {}", item->sample);
  }
}

void AppleDecoder::decode_callback(const sorvik_utils::channel::Sender<Item>& sender, decompression::DecodeResult result) {
  // The Unknown error is a placeholder that both branches below replace.
  Item item{result.sample, std::unexpected(VideoDecoderError::Kind::Unknown)};
  if (result.result) {
    auto& picture = *result.result;
    // The row length comes from the picture rather than from width × 4, as rows may end in
    // padding.
    const frame::FrameFormat format{picture.width, picture.height, 4, picture.bytes_per_row, false};
    item.result = frame::Frame{std::move(picture.data), format};
  } else {
    sorvik_utils::log::error(kAppleTarget, "video decoder callback result - {}", result.result.error().to_string());
    item.result = std::unexpected(VideoDecoderError::internal_api_error(result.result.error()));
  }
  if (auto sent = sender.send(std::move(item)); !sent) {
    sorvik_utils::log::error(kAppleTarget, "failed to send on video decoder output channel - {}", sent.error().message());
  }
}

}  // namespace sorvik_codec::video_decoder::apple
