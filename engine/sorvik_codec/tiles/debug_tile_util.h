// The debug tile overlay: which codec just painted a 64×64 tile, and optionally from which frame,
// drawn into the tile's pixels as they are pasted. Callers pass an overlay only when their flag bit
// is set, so nothing is drawn or copied otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sorvik_codec/tiles/debug_font.h"

namespace sorvik_codec::tiles::debug_tile_util {

// The one byte of debug flags that the encoder and decoder creation functions take.
struct DebugOverlayConfig {
  // Decoder: overlay on tiles pasted from decoded H.264 pictures, labelled with the H.264 frame id.
  static constexpr std::uint8_t kH264Tiles = 1;
  // Decoder: overlay on tiles the tile processor pastes, labelled with the tile's generation id.
  static constexpr std::uint8_t kCodecTiles = 2;
  // Outline and label instead of a dot; the decoder resets its last rendered frame id on a format
  // change and the encoder takes its first frame id from its configuration.
  static constexpr std::uint8_t kFrameIds = 4;
  // Encoder: H.264 only for the left half of the screen.
  static constexpr std::uint8_t kH264LeftHalf = 8;

  std::uint8_t flags = 0;

  bool has(std::uint8_t bit) const { return (flags & bit) != 0; }
  std::string debug_text() const;  // "DebugOverlayConfig { flags: 5 }"
  friend bool operator==(const DebugOverlayConfig&, const DebugOverlayConfig&) = default;
};

// Colours as the pastes give them; the four little-endian bytes are the pixel's B, G, R, A.
inline constexpr std::uint32_t kH264TileColour = 0x0000FFFF;   // cyan
inline constexpr std::uint32_t kCodecTileColour = 0x64FF00FF;  // magenta, alpha 100

// What a paste hands to the tile copy to have it draw on the copied region.
struct DebugOverlayRequest {
  DebugOverlayConfig config;
  std::uint32_t label = 0;
  std::uint32_t colour = 0;
};

// Draws the overlay on a packed BGRA region of `width` × `height` pixels (rows of width × 4 bytes)
// and hands the bytes back: without kFrameIds a filled circle of radius 4 at (32, 32), otherwise a
// one-pixel outline and `label` in decimal at the top-left corner, blended by glyph coverage. Flags
// of 0 draw nothing. Fewer than width × 4 × height bytes is a programming error that ends the process.
std::vector<std::uint8_t> draw_debug_layer_with_vec(std::uint32_t label, std::uint32_t colour,
                                                    std::vector<std::uint8_t> pixels, std::uint32_t width,
                                                    std::uint32_t height, DebugOverlayConfig config);

// The label's em size in pixels for a region `width` pixels wide: width / d − 0.05 × width with
// d = digits × 0.5 for two digits or more, else 1.
float label_glyph_size(std::uint32_t width, std::size_t digits);

// One channel of a glyph pixel: coverage × colour + (1 − coverage) × current, limited to 0…255
// and truncated.
std::uint8_t blend_channel(float coverage, std::uint8_t colour, std::uint8_t current);

}  // namespace sorvik_codec::tiles::debug_tile_util
