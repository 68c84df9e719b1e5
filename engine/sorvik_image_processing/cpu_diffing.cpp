/*
 * Compares two equally long pixel buffers on the CPU and records each differing pixel by its
 * index, along with the geometry needed to place it. Coordinates and tile numbers are not stored
 * but derived from that index on demand, and tiles_array folds the recorded pixels into one flag
 * per tile. A zero width therefore passes through the comparison and throws only when a position
 * is asked for.
 */
#include "sorvik_image_processing/cpu_diffing.h"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

namespace sorvik_image_processing {

namespace {

constexpr std::size_t kTileSize = 64;
constexpr std::size_t kBytesPerPixel = 4;

// Rounds up so that a partly filled edge tile counts: 64 pixels give 1 tile, 65 give 2, and 0 give
// none.
std::size_t tiles_across(std::size_t pixels) { return (pixels + kTileSize - 1) / kTileSize; }

void check_width(std::size_t width) {
  if (width == 0) throw std::logic_error("attempt to calculate the remainder with a divisor of zero");
}

PixelColor color_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return {{bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]}};
}

// With a threshold, {10, 20, 30, 255} against {12, 19, 30, 255} sums to 2 + 1 = 3, which differs
// at threshold 3 but not at 4. A threshold of 0 marks even equal pixels.
bool differs(const PixelColor& a, const PixelColor& b, std::optional<std::uint64_t> threshold) {
  if (!threshold) return a != b;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBytesPerPixel; ++i) sum += static_cast<std::uint64_t>(std::abs(a.bytes[i] - b.bytes[i]));
  return sum >= *threshold;
}

}  // namespace

std::string display_text(const PixelColor& color) {
  return fmt::format("rgba({}, {}, {}, {})", color.bytes[0], color.bytes[1], color.bytes[2], color.bytes[3]);
}

std::size_t PixelDiff::x() const {
  check_width(width);
  return location % width;
}
std::size_t PixelDiff::y() const {
  check_width(width);
  return location / width;
}
std::size_t PixelDiff::tile_x() const { return x() / kTileSize; }
std::size_t PixelDiff::tile_y() const { return y() / kTileSize; }
// For width 130 and 3 tiles per row, location 8448 is pixel (128, 64), so tile (2, 1) and index 2
// + 1 * 3 = 5.
std::size_t PixelDiff::tile_index() const { return tile_x() + tile_y() * tiles_per_row; }

std::string display_text(const PixelDiff& diff) {
  return fmt::format("PixelDiff {{ location: {} @ ({}, {}), tile_location: {} @ ({}, {}), ref_color: {}, color: {} }}",
                     diff.location, diff.x(), diff.y(), diff.tile_index(), diff.tile_x(), diff.tile_y(),
                     display_text(diff.ref_color), display_text(diff.color));
}

std::vector<std::uint32_t> CpuDiffResults::tiles_array() const {
  std::vector<std::uint32_t> flags(tiles_across(width) * tiles_across(height), 0);
  for (const PixelDiff& diff : diffs) {
    const std::size_t index = diff.tile_index();
    // The row test is needed as well as the index test: with height 10, a pixel at y = 20 still
    // falls in tile row 0, yet lies outside the frame.
    if (diff.y() < height && index < flags.size()) flags[index] = 1;
  }
  return flags;
}

CpuDiffResults cpu_diffing(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> current,
                           std::size_t width, std::size_t height, std::optional<std::uint64_t> threshold) {
  if (reference.size() != current.size()) {
    throw std::logic_error(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", reference.size(),
                                       current.size()));
  }
  CpuDiffResults results{{}, width, height};
  results.diffs.reserve(4);
  const std::size_t tiles_per_row = tiles_across(width);
  // Counting whole pixels this way keeps color_at within both buffers: 10 bytes give pixels 0 and
  // 1, and the last 2 bytes are skipped.
  for (std::size_t i = 0; (i + 1) * kBytesPerPixel <= reference.size(); ++i) {
    const PixelColor ref_color = color_at(reference, i * kBytesPerPixel);
    const PixelColor color = color_at(current, i * kBytesPerPixel);
    if (differs(ref_color, color, threshold)) results.diffs.push_back({i, width, tiles_per_row, ref_color, color});
  }
  return results;
}

}  // namespace sorvik_image_processing
