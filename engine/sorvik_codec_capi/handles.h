// The C handles' insides, shared by the exported functions of this package.
#pragma once

#include <cstdint>
#include <optional>

#include "sorvik/qxcodec.h"
#include "sorvik_codec/encoder/encoder.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/h264/h264_frame_bytes.h"
#include "sorvik_codec/tiles/compressed_tile.h"

struct FrameDiff {
  sorvik_codec::frame::frame_grid::FrameDiff grid;
};

struct Encoder {
  sorvik_codec::encoder::Encoder engine;
  sorvik_codec::encoder::SharedByteBudget metered_throughput;
  // The frame the engine pastes into, for checking rectangles before they reach it.
  sorvik_codec::frame::FrameFormat frame;
};

struct OutputMessageReceiver {
  sorvik_codec::encoder::encoder_inner::OutboundReceiver rx;
};

struct CompressedTile {
  sorvik_codec::tiles::compressed_tile::CompressedTile tile;
};

struct H264EncodedFrameBytesSegment {
  sorvik_codec::h264::H264EncodedFrameBytesSegment segment;
};

namespace sorvik_codec_capi {

sorvik_codec::frame::FrameFormat to_engine(const FrameFormat& format);

// The map the encoder's submission takes; a null `flags` gives the all-clean grid and a warning.
sorvik_codec::frame::frame_grid::FrameDiff frame_diff_from_flags(std::uint32_t width_in_tiles,
                                                                 std::uint32_t height_in_tiles,
                                                                 const std::uint32_t* flags);

}  // namespace sorvik_codec_capi
