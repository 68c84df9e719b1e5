// The three tile orders of a grid as iterators of (x, y) tile coordinates: rows left to right
// (RasterIter), rings around a centre tile (CircularIter) and one random tile per sub-section
// (RandomInSubSectionIter). A pair may lie outside the grid; every user skips such pairs. An
// iterator is used by one thread; the random order draws from that thread's generator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "sorvik_codec/load_style.h"

namespace sorvik_codec::frame::frame_grid::iter {

struct Coordinate {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

class CoordinateIter {
 public:
  virtual ~CoordinateIter() = default;
  virtual std::optional<Coordinate> next() = 0;

  // Pulls and discards `n` items one by one (the random order draws for each of them).
  void advance_by(std::uint64_t n);
  // The item after `n` discarded ones.
  std::optional<Coordinate> nth(std::uint64_t n);
};

class RasterIter final : public CoordinateIter {
 public:
  RasterIter(std::uint32_t tiles_wide, std::uint32_t tiles_high);
  std::optional<Coordinate> next() override;

 private:
  std::uint32_t x_ = 0;
  std::uint32_t y_ = 0;
  std::uint32_t last_x_;
  std::uint32_t rows_;
};

// Rings r = 1, 2, … around the centre tile (ceil(pixel / 64) in each direction), each visited
// along its top edge rightwards, right edge downwards, bottom edge leftwards and left edge
// upwards. Only positions inside the grid are yielded, and the walk ends once every tile has
// been yielded, so a centre far outside the grid ends too instead of walking empty rings.
class CircularIter final : public CoordinateIter {
 public:
  CircularIter(std::uint32_t tiles_wide, std::uint32_t tiles_high, const frame::CursorPosition& centre);
  std::optional<Coordinate> next() override;

 private:
  // Moves to the next edge that holds a position inside the grid; false when the walk is over.
  bool next_edge();

  std::int64_t cx_, cy_;
  std::int64_t last_x_, last_y_;
  std::uint64_t end_ring_;
  std::uint64_t positions_;  // inside the bounds above
  std::uint64_t yielded_ = 0;
  bool centre_done_ = false;
  bool finished_ = false;
  std::uint64_t ring_ = 0;
  int edge_ = -1;  // before the first edge of ring_
  // The current edge's positions, clipped to the grid: p(k) = (x0 + k·dx, y0 + k·dy), k ∈ [k, k_end).
  std::int64_t x0_ = 0, y0_ = 0, dx_ = 0, dy_ = 0, k_ = 0, k_end_ = 0;
};

// Unsigned 32-bit draws from a uniform source.
using Draw = std::function<std::uint32_t()>;

// A draw from the calling thread's generator.
std::uint32_t thread_draw();

// One tile per sub-section, sub-sections in raster order; the tile is picked by two draws, x's
// first. Throws std::invalid_argument for 0 sub-sections or sub-sections 0 tiles wide or high.
class RandomInSubSectionIter final : public CoordinateIter {
 public:
  RandomInSubSectionIter(std::uint32_t tiles_wide, std::uint32_t tiles_high, std::uint8_t across, std::uint8_t down,
                         Draw draw = thread_draw);
  std::optional<Coordinate> next() override;

 private:
  std::uint32_t across_, down_;
  std::uint32_t section_wide_, section_high_;
  std::uint32_t k_ = 0;
  Draw draw_;
};

// Throws std::invalid_argument as RandomInSubSectionIter does.
std::unique_ptr<CoordinateIter> create_inner_iter(std::uint32_t tiles_wide, std::uint32_t tiles_high,
                                                  const LoadStyle& style);

}  // namespace sorvik_codec::frame::frame_grid::iter
