// One value per 64 × 64 tile of a frame, row by row (index = column + row × tiles_wide), and its
// iteration in one of the codec's tile orders. `FrameDiff` marks dirty tiles (one byte each:
// 0 clean, 1 dirty); `TileInfoGrid` holds what the scheduler last chose for each tile. A grid
// has no lock of its own.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sorvik_codec/fatal.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/frame/frame_grid/iter.h"
#include "sorvik_codec/load_style.h"
#include "sorvik_codec/tiles/config.h"

namespace sorvik_codec::frame::frame_grid {

// The encoder's record of one tile, all zero when made.
struct TileInfo {
  // Frame id under which the scheduler last gave the tile a quality.
  std::uint32_t generation = 0;
  // Steps 4 and above are the downscaled ones.
  tiles::config::FusedQuality quality = tiles::config::FusedQuality::High;
  friend bool operator==(const TileInfo&, const TileInfo&) = default;
};

// The character of an element in a grid's display form.
inline char display_char(std::uint8_t dirty) { return dirty != 0 ? '1' : '0'; }
inline char display_char(const TileInfo& info) { return static_cast<char>(static_cast<std::uint8_t>(info.quality) | 0x30); }

template <typename T>
struct FrameGrid;

namespace internal {
void merge(FrameGrid<std::uint8_t>& grid, const FrameGrid<std::uint8_t>& other);
void save_to_pbm(const FrameGrid<std::uint8_t>& grid, const std::filesystem::path& path);
void save_to_pgm(const FrameGrid<TileInfo>& grid, const std::filesystem::path& path);
}  // namespace internal

template <typename T>
struct FrameGrid {
  std::vector<T> elements;
  std::uint32_t tiles_wide = 0;
  std::uint32_t tiles_high = 0;
  // 0 whenever a grid is made; only the decoder's tile stage keeps a frame id here.
  std::uint32_t frame_id = 0;

  template <typename Element>
  struct Item {
    std::int32_t x;
    std::int32_t y;
    Element& element;
  };

  // Yields the elements in a tile order, skipping coordinates outside the grid.
  template <typename Element>
  class Iter {
   public:
    Iter(std::unique_ptr<iter::CoordinateIter> order, std::span<Element> elements, std::uint32_t tiles_wide,
         std::uint32_t tiles_high)
        : order_(std::move(order)), elements_(elements), tiles_wide_(tiles_wide), tiles_high_(tiles_high) {}

    std::optional<Item<Element>> next() {
      while (auto c = order_->next()) {
        const auto x = static_cast<std::uint32_t>(c->x);  // negative coordinates compare as huge
        const auto y = static_cast<std::uint32_t>(c->y);
        if (x >= tiles_wide_ || y >= tiles_high_) continue;
        const std::uint64_t index = x + static_cast<std::uint64_t>(y) * tiles_wide_;
        if (index >= elements_.size()) {
          // A writable walk skips what a short grid lacks; a read-only one was given a broken grid.
          if constexpr (!std::is_const_v<Element>) continue;
          fatal("sorvik_codec::frame::frame_grid", "grid holds fewer elements than its dimensions");
        }
        return Item<Element>{c->x, c->y, elements_[index]};
      }
      return std::nullopt;
    }

   private:
    std::unique_ptr<iter::CoordinateIter> order_;
    std::span<Element> elements_;
    std::uint32_t tiles_wide_, tiles_high_;
  };

  static FrameGrid new_from_tile_dimensions(std::uint32_t tiles_wide, std::uint32_t tiles_high) {
    return FrameGrid{std::vector<T>(static_cast<std::uint32_t>(tiles_wide * tiles_high)), tiles_wide, tiles_high, 0};
  }

  // Keeps the values' length whatever the dimensions say.
  static FrameGrid new_from_tile_dimensions_with_slice(std::uint32_t tiles_wide, std::uint32_t tiles_high,
                                                       std::span<const T> values)
    requires std::same_as<T, std::uint8_t>
  {
    return FrameGrid{std::vector<T>(values.begin(), values.end()), tiles_wide, tiles_high, 0};
  }

  // Throws std::invalid_argument for a random order that cannot divide the grid.
  Iter<const T> iter(const LoadStyle& style) const {
    return Iter<const T>(iter::create_inner_iter(tiles_wide, tiles_high, style), elements, tiles_wide, tiles_high);
  }
  Iter<T> iter_mut(const LoadStyle& style) {
    return Iter<T>(iter::create_inner_iter(tiles_wide, tiles_high, style), elements, tiles_wide, tiles_high);
  }

  // A line feed, then "| " row " |" and a line feed per row of tiles_wide elements.
  std::string display() const {
    std::string out = "\n";
    if (tiles_wide == 0) return out;  // rows cannot be cut
    for (std::size_t start = 0; start < elements.size(); start += tiles_wide) {
      out += "| ";
      const std::size_t stop = std::min<std::size_t>(elements.size(), start + tiles_wide);
      for (std::size_t i = start; i < stop; ++i) out += display_char(elements[i]);
      out += " |\n";
    }
    return out;
  }

  // ORs `other` in when both hold as many elements; otherwise logs the two counts and changes
  // nothing.
  void merge(const FrameGrid& other)
    requires std::same_as<T, std::uint8_t>
  {
    internal::merge(*this, other);
  }

  // Plain PBM: "P1\n{w} {h}\n", then '0' for a dirty and '1' for a clean tile, each followed by a
  // blank. A failure to write is ignored.
  void save_to_pbm(const std::filesystem::path& path) const
    requires std::same_as<T, std::uint8_t>
  {
    internal::save_to_pbm(*this, path);
  }

  // Binary PGM of each tile's quality step: "P5\n{w} {h}\n8\n", one byte per tile. A failure to
  // write is ignored.
  void save_to_pgm(const std::filesystem::path& path) const
    requires std::same_as<T, TileInfo>
  {
    internal::save_to_pgm(*this, path);
  }
};

using FrameDiff = FrameGrid<std::uint8_t>;
using TileInfoGrid = FrameGrid<TileInfo>;

// The (column, row) of tile `index` of the format's grid; none past the last tile. A format
// with no tiles is a caller error: std::invalid_argument.
std::optional<std::pair<std::uint32_t, std::uint32_t>> tile_coordinates(const FrameFormat& format, std::size_t index);

}  // namespace sorvik_codec::frame::frame_grid
