// What an encoder is built with: whether submissions wait for the compressor or drop while it is
// busy, the tile order, which codecs run, how tile qualities are chosen, and the debug overlay
// flags of which the encoder reads two (4: first frame id from the configuration; 8: H.264 only
// for the left half of the screen). A plain value; the encoder keeps its own copy.
#pragma once

#include <cstdint>

#include "sorvik_codec/encoder/scheduler_type.h"
#include "sorvik_codec/load_style.h"
#include "sorvik_codec/render_proxy/render_proxy.h"
#include "sorvik_codec/tiles/debug_tile_util.h"

namespace sorvik_codec::encoder {

struct EncoderConfig {
  bool blocking = false;
  bool drop_frames_when_busy = true;
  LoadStyle load_style = Raster{};
  render_proxy::RequiredCodecConfig required_codec_config = render_proxy::RequiredCodecConfig::TileAndH264;
  SchedulerType scheduler = scheduler_type::Network{};  // a new, unlimited budget
  std::uint32_t initial_frame_id = 0;
  tiles::debug_tile_util::DebugOverlayConfig debug_overlay{};
};

}  // namespace sorvik_codec::encoder
