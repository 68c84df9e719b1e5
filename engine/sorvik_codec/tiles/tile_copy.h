// The copy of one 64×64 tile area between two BGRA frame buffers, clipped to both frames, with the
// debug overlay drawn on the copied pixels when asked. Warnings name what was dropped; nothing is
// copied then and the call returns normally.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/tiles/debug_tile_util.h"

namespace sorvik_codec::tiles::tile {

// A frame's width and height count whole tiles when aligned. A source or destination row shorter
// than the clipped copy, or a format of zero bytes per row, is a programming error that ends the
// process.
void copy_between_buffers(std::uint8_t src_column, std::uint8_t src_row, std::span<const std::uint8_t> src,
                          const frame::FrameFormat& src_format, std::uint8_t dst_column, std::uint8_t dst_row,
                          std::span<std::uint8_t> dst, const frame::FrameFormat& dst_format,
                          const std::optional<debug_tile_util::DebugOverlayRequest>& overlay);

}  // namespace sorvik_codec::tiles::tile
