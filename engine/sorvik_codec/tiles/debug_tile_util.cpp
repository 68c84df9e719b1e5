/*
 * Draws a debug mark into a BGRA pixel buffer. draw_debug_layer_with_vec takes the buffer by
 * value, checks its length, wraps it in a Region and draws either a dot or an outline with a
 * label. Region writes without bounds checks, so the drawing helpers limit their own coordinates
 * and depend on that length check having passed.
 */
#include "sorvik_codec/tiles/debug_tile_util.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "sorvik_codec/fatal.h"

namespace sorvik_codec::tiles::debug_tile_util {

namespace {

constexpr std::string_view kDebugTileUtilTarget = "sorvik_codec::tiles::debug_tile_util";
constexpr std::int64_t kDotCentre = 32;
constexpr std::int64_t kDotRadius = 4;

// Index 0 is the lowest byte: 0x64FF00FF gives B 0xFF, G 0x00, R 0xFF and A 0x64.
std::uint8_t channel(std::uint32_t colour, std::size_t index) {
  return static_cast<std::uint8_t>(colour >> (8 * index));
}

// The first width × 4 × height bytes of the buffer seen as pixels; coordinates are checked by callers.
class Region {
 public:
  Region(std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height)
      : bytes_(bytes), width_(width), height_(height) {}

  // Signed sizes let callers compute positions such as cx - radius, which may be negative, without
  // wrapping.
  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }

  void replace(std::int64_t x, std::int64_t y, std::uint32_t colour) {
    std::uint8_t* pixel = at(x, y);
    for (std::size_t i = 0; i < 4; ++i) pixel[i] = channel(colour, i);
  }

  // Alpha is blended like the colour channels, so a partly covered pixel also moves only part of
  // the way to the new alpha.
  void blend(std::int64_t x, std::int64_t y, float coverage, std::uint32_t colour) {
    std::uint8_t* pixel = at(x, y);
    for (std::size_t i = 0; i < 4; ++i) pixel[i] = blend_channel(coverage, channel(colour, i), pixel[i]);
  }

 private:
  std::uint8_t* at(std::int64_t x, std::int64_t y) {
    // Rows are packed without padding: pixel (2, 1) of a region 64 wide starts at byte 264.
    return bytes_.data() + (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)) * 4;
  }

  std::vector<std::uint8_t>& bytes_;
  std::size_t width_;
  std::size_t height_;
};

// Every pixel whose centre lies within the radius of the centre's pixel, clipped to the region.
void fill_circle(Region& region, std::int64_t cx, std::int64_t cy, std::int64_t radius, std::uint32_t colour) {
  // The bounds are clipped before the loops run. For a dot at 32 with radius 4, a region 30 wide
  // is visited at x = 28 and 29, and one 28 wide or less not at all.
  for (std::int64_t y = std::max<std::int64_t>(0, cy - radius); y <= std::min(region.height() - 1, cy + radius); ++y) {
    for (std::int64_t x = std::max<std::int64_t>(0, cx - radius); x <= std::min(region.width() - 1, cx + radius);
         ++x) {
      // Comparing squares avoids a root: an offset of (3, 2) gives 13, within 16, while (3, 3)
      // gives 18 and stays unpainted.
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) region.replace(x, y, colour);
    }
  }
}

// Needs at least one pixel each way, which the caller's early return ensures; otherwise last_x or
// last_y would be -1.
void draw_outline(Region& region, std::uint32_t colour) {
  const std::int64_t last_x = region.width() - 1, last_y = region.height() - 1;
  for (std::int64_t x = 0; x <= last_x; ++x) {
    region.replace(x, 0, colour);
    region.replace(x, last_y, colour);
  }
  for (std::int64_t y = 0; y <= last_y; ++y) {
    region.replace(0, y, colour);
    region.replace(last_x, y, colour);
  }
}

void draw_label(Region& region, std::uint32_t label, std::uint32_t colour) {
  const std::string text = fmt::format("{}", label);
  const auto width = static_cast<std::uint32_t>(region.width());
  // rasterise reports only pixels inside the width and height it is given, which is what lets
  // blend go without a check.
  FONT->rasterise(text, label_glyph_size(width, text.size()), width, static_cast<std::uint32_t>(region.height()),
                  [&](std::uint32_t x, std::uint32_t y, float coverage) { region.blend(x, y, coverage, colour); });
}

}  // namespace

std::string DebugOverlayConfig::debug_text() const { return fmt::format("DebugOverlayConfig {{ flags: {} }}", flags); }

float label_glyph_size(std::uint32_t width, std::size_t digits) {
  // One and two digits share the same size: at width 64 both give 60.8, and three digits give
  // about 39.5.
  const float d = digits >= 2 ? static_cast<float>(digits) * 0.5f : 1.0f;
  const auto w = static_cast<float>(width);
  return w / d - 0.05f * w;
}

std::uint8_t blend_channel(float coverage, std::uint8_t colour, std::uint8_t current) {
  const float value = coverage * static_cast<float>(colour) + (1.0f - coverage) * static_cast<float>(current);
  // Limiting comes before the cast because converting an out-of-range float to an integer is
  // undefined. Coverage 0.5 of 255 over 100 is 177.5, stored as 177.
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

std::vector<std::uint8_t> draw_debug_layer_with_vec(std::uint32_t label, std::uint32_t colour,
                                                    std::vector<std::uint8_t> pixels, std::uint32_t width,
                                                    std::uint32_t height, DebugOverlayConfig config) {
  std::size_t needed = 0;
  // The overflow test comes first, since a wrapped product could look small enough to pass the
  // length comparison.
  if (__builtin_mul_overflow(std::size_t{width} * 4, std::size_t{height}, &needed) || pixels.size() < needed) {
    fatal(kDebugTileUtilTarget, fmt::format("Expected image buffer from BGRA raw bytes, w: {}, h: {}, buf len: {}", width, height,
                               pixels.size()));
  }
  // Comes after the length check, so a short buffer ends the process even with flags of 0.
  if (config.flags == 0 || width == 0 || height == 0) return pixels;
  Region region(pixels, width, height);
  // Other bits do not affect the choice: flags of 8 draw the dot, and flags of 5 the outline and
  // label.
  if (!config.has(DebugOverlayConfig::kFrameIds)) {
    fill_circle(region, kDotCentre, kDotCentre, kDotRadius, colour);
  } else {
    draw_outline(region, colour);
    // Drawn after the outline, so glyph pixels on the border blend with the outline's colour.
    draw_label(region, label, colour);
  }
  return pixels;
}

}  // namespace sorvik_codec::tiles::debug_tile_util
