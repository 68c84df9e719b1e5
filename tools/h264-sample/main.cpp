// Encodes 60 frames of the synthetic test picture at 1280×720 with AppleEncoder on the
// libavcodec/x264 backend and writes the outputs, concatenated, as one Annex B file.
//
//   h264_sample OUTPUT.h264
#include <cstdio>
#include <fstream>

#include "apple_api/test_support/test_pattern.h"
#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "sorvik_codec/video_encoder/apple.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 60;
constexpr int kThreads = 2;  // the machine is shared

}  // namespace

int main(int argc, char** argv) {
  using sorvik_codec::video_encoder::apple::AppleEncoder;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.h264\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  platform::videotoolbox::LibavcodecCompressionSessions sessions({.threads = kThreads});
  const auto format = sorvik_codec::frame::FrameFormat::bgra(kWidth, kHeight, false);
  auto encoder = AppleEncoder::create(format, sessions);
  if (!encoder) {
    std::fprintf(stderr, "encoder: %s\n", encoder.error().to_string().c_str());
    return 1;
  }
  for (int i = 0; i < kFrames; ++i) {
    const auto pixels = apple_api::test_support::test_pattern(kWidth, kHeight, i);
    if (auto encoded = encoder->encode_frame(format, pixels); !encoded) {
      std::fprintf(stderr, "frame %d: %s\n", i, encoded.error().to_string().c_str());
      return 1;
    }
    // The libavcodec backend delivers each result inside encode_frame, so it is ready here.
    auto bytes = encoder->try_consume_encoded_frame();
    if (!bytes) {
      std::fprintf(stderr, "frame %d: %s\n", i, bytes.error().to_string().c_str());
      return 1;
    }
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
