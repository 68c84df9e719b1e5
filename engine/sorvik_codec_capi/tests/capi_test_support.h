#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/qxcodec.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec_capi::test {

// A tile-only encoder: no H.264 thread, so every frame finishes with its tiles.
inline Encoder* tile_encoder(size_t width, size_t height, const char* qtable = nullptr,
                             size_t throughput = 50'000'000) {
  const FrameFormat format = qxcodec_frame_format_new(width, height, true);
  return qxcodec_encoder_new(&format, qtable, 1, 0, true, false, throughput, 0, 0);
}

// The messages of the warnings one log target wrote.
inline std::vector<std::string> warnings(const sorvik_utils::log::ScopedCapture& capture, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& r : capture.records())
    if (r.level == sorvik_utils::log::Level::Warn && r.target == target) out.push_back(r.message);
  return out;
}

}  // namespace sorvik_codec_capi::test
