/*
 * Cuts the input into units behind 2-byte little-endian lengths and feeds them in order to one
 * decoder, taking every finished picture after each unit without waiting. Units that fail to
 * decode are allowed; pictures that come out must have a consistent layout.
 */
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "../require.h"
#include "platform/videotoolbox/libavcodec_decompression_sessions.h"
#include "sorvik_codec/video_decoder/apple.h"
#include "sorvik_utils/log.h"

using sorvik_fuzz::require;

namespace {

void check(const sorvik_codec::video_decoder::apple::DecodeResult& result) {
  if (!result) return;
  const auto& format = result->format;
  require(format.bytes_per_pixel == 4 && !format.aligned, "pictures are unaligned BGRA");
  require(format.bytes_per_row >= format.width * 4, "rows hold the picture's width");
  require(result->data.size() == format.bytes_per_row * format.height, "a picture holds all its rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and shared by later ones; the log level is set before the sessions
  // exist. The decoder itself is new for each input.
  static platform::videotoolbox::LibavcodecDecompressionSessions sessions = [] {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    return platform::videotoolbox::LibavcodecDecompressionSessions{};
  }();
  auto decoder = sorvik_codec::video_decoder::VideoDecoder::create(sessions);
  require(decoder.has_value(), "a decoder is always made");
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 2) {
    // A length beyond the input is cut to what is left: bytes 05 01 ask for 261, but with 10 bytes
    // remaining the unit gets 8.
    const std::size_t length = std::min<std::size_t>(rest[0] | (rest[1] << 8), rest.size() - 2);
    const auto unit = rest.subspan(2, length);
    rest = rest.subspan(2 + length);
    const auto decoded = decoder->decode(unit);
    if (unit.empty()) {
      require(!decoded && decoded.error().kind() == sorvik_codec::video_decoder::VideoDecoderError::Kind::EmptyDataStream,
              "empty input is an empty data stream");
    }
    while (const auto result = decoder->receive_frame(std::chrono::milliseconds(0))) check(*result);
  }
  return 0;
}
