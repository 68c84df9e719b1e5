/*
 * Draws a repeatable moving BGRA picture, encodes a run of such pictures with the libavcodec
 * compression session, and measures how far two pictures differ. The encoder takes its frames from
 * the generator one at a time, and the session's callback gathers the access units.
 */
#include "apple_api/test_support/test_pattern.h"

#include <cmath>
#include <cstddef>

#include "apple_api/video_toolbox/compression.h"
#include "platform/videotoolbox/libavcodec_compression_sessions.h"

namespace apple_api::test_support {

std::vector<std::uint8_t> test_pattern(int width, int height, int index) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      // Frame 3 has its block at x 48 to 207 and y 200 to 359. Pictures of 200 rows or fewer show
      // only the gradient.
      const bool block = x >= index * 16 && x < index * 16 + 160 && y >= 200 && y < 360;
      // The cast wraps: x + index = 1536 gives 256, which is stored as 0.
      p[0] = block ? 240 : static_cast<std::uint8_t>((x + index) / 6);
      p[1] = block ? 240 : static_cast<std::uint8_t>(y / 3);
      p[2] = block ? 40 : static_cast<std::uint8_t>((x + y) / 8);
      p[3] = 255;
    }
  }
  return pixels;
}

std::vector<std::vector<std::uint8_t>> encoded_test_pattern(int width, int height, int count) {
  namespace compression = apple_api::video_toolbox::compression;
  std::vector<std::vector<std::uint8_t>> units;
  {
    // Declared before the session, so it is destroyed after it; `units` lives outside the block
    // because the callback still writes to it during the release.
    platform::videotoolbox::LibavcodecCompressionSessions encoders;
    auto session =
        compression::CompressionSession::create(encoders, width, height, platform::videotoolbox::kPixelFormat32BGRA);
    if (!session) return units;
    session->set_callback([&](compression::EncodeResult r) {
      if (r) units.push_back(std::move(*r));
    });
    for (int i = 0; i < count; ++i) {
      // A refused frame ends the run, so fewer than `count` units may come back.
      if (!session->encode(width, height, width * 4, test_pattern(width, height, i))) break;
    }
  }  // released here, so that every frame has come out
  return units;
}

double bgra_psnr(std::span<const std::uint8_t> a, std::size_t a_bytes_per_row, std::span<const std::uint8_t> b,
                 std::size_t b_bytes_per_row, std::size_t width, std::size_t height) {
  double sum = 0;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        const double d = double(a[y * a_bytes_per_row + x * 4 + channel]) - double(b[y * b_bytes_per_row + x * 4 + channel]);
        sum += d * d;
      }
    }
  }
  const double mse = sum / double(width * height * 3);
  // A difference of 1 in each colour byte gives an mse of 1 and about 48.1 dB. Equal pictures
  // would divide by zero, hence the fixed value.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace apple_api::test_support
