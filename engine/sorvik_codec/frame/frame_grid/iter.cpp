/*
 * Generates tile coordinates in three orders: row by row, in square rings around a centre, or one
 * random tile per sub-section. create_inner_iter picks the order from the load style, and the
 * caller pulls next() until it returns nothing. A grid with a zero side can still yield
 * coordinates here, so the consumer has to check them against its own dimensions.
 */
#include "sorvik_codec/frame/frame_grid/iter.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include <fmt/core.h>

namespace sorvik_codec::frame::frame_grid::iter {

void CoordinateIter::advance_by(std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!next()) return;
  }
}

std::optional<Coordinate> CoordinateIter::nth(std::uint64_t n) {
  // Counts from zero: nth(0) is the same as next().
  advance_by(n);
  return next();
}

// Zero width is treated as one column, because 0 - 1 would wrap to a huge last column.
RasterIter::RasterIter(std::uint32_t tiles_wide, std::uint32_t tiles_high)
    : last_x_(tiles_wide == 0 ? 0 : tiles_wide - 1), rows_(tiles_high) {}

std::optional<Coordinate> RasterIter::next() {
  if (y_ >= rows_) return std::nullopt;
  const Coordinate out{static_cast<std::int32_t>(x_), static_cast<std::int32_t>(y_)};
  if (x_ < last_x_) {
    ++x_;
  } else {
    x_ = 0;
    ++y_;
  }
  return out;
}

namespace {

// Rounding up can put the centre one past the last tile: pixel 630 of a row of 10 tiles gives
// column 10, while the last is 9.
std::uint32_t ring_centre(std::uint32_t pixel) {
  // The rounded-up quotient, not the shift used for tile indices: pixel 10 is ring column 1.
  const double tiles = std::ceil(static_cast<double>(pixel) / 64.0);
  return tiles >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(tiles);
}

// The k ∈ [0, len) for which lo ≤ start + k·step ≤ hi (step ±1); empty as [0, 0).
std::pair<std::int64_t, std::int64_t> clip(std::int64_t start, std::int64_t step, std::int64_t len, std::int64_t lo,
                                           std::int64_t hi) {
  // Solves for the steps that stay in bounds instead of testing each one. From 3 with step -1,
  // length 6 and bounds 0 to 9, the result is [0, 4), the positions 3, 2, 1, 0.
  std::int64_t k_lo = 0, k_hi = len - 1;
  if (step > 0) {
    k_lo = std::max(k_lo, lo - start);
    k_hi = std::min(k_hi, hi - start);
  } else {
    k_lo = std::max(k_lo, start - hi);
    k_hi = std::min(k_hi, start - lo);
  }
  if (k_lo > k_hi) return {0, 0};
  return {k_lo, k_hi + 1};
}

}  // namespace

CircularIter::CircularIter(std::uint32_t tiles_wide, std::uint32_t tiles_high, const frame::CursorPosition& centre) {
  const std::uint32_t cx = ring_centre(centre.x);
  const std::uint32_t cy = ring_centre(centre.y);
  cx_ = cx;
  cy_ = cy;
  last_x_ = std::max<std::uint32_t>(tiles_wide, 1) - 1;
  last_y_ = std::max<std::uint32_t>(tiles_high, 1) - 1;
  // The last ring as the order defines it; with a centre beyond the grid the differences wrap
  // and the bound below ends the walk instead.
  end_ring_ = std::max({tiles_wide, tiles_high, static_cast<std::uint32_t>(tiles_wide - cx),
                        static_cast<std::uint32_t>(tiles_high - cy)});
  // No tile is yielded twice, so reaching this count means the grid is complete and the walk can
  // stop.
  positions_ = static_cast<std::uint64_t>(last_x_ + 1) * static_cast<std::uint64_t>(last_y_ + 1);
  // Rings closer than this lie wholly left of or above the grid's far edges: nothing to visit.
  const std::int64_t first_reaching = std::max<std::int64_t>({1, cx_ - last_x_, cy_ - last_y_});
  // With 10 columns and a centre at column 12 the walk starts at ring 3, whose left side is column
  // 9, the last one.
  ring_ = static_cast<std::uint64_t>(first_reaching);
}

// Moves to the next edge that crosses the grid and sets its range of steps; after the fourth edge
// it goes on to the top of the next ring. False means that no tile is left.
bool CircularIter::next_edge() {
  for (;;) {
    if (yielded_ >= positions_) return false;
    if (++edge_ == 4) {
      edge_ = 0;
      ++ring_;
    }
    if (ring_ > end_ring_) return false;
    const auto r = static_cast<std::int64_t>(ring_);
    // Each edge takes 2r tiles and owns only the corner where it ends, so the four cover the
    // ring's 8r tiles without a duplicate. At r = 1 the top edge visits offsets (0, -1) and (1,
    // -1), and the right edge starts at (1, 0).
    const std::int64_t len = 2 * r;
    switch (edge_) {
      case 0:  // top, rightwards
        x0_ = cx_ - r + 1, y0_ = cy_ - r, dx_ = 1, dy_ = 0;
        break;
      case 1:  // right, downwards
        x0_ = cx_ + r, y0_ = cy_ - r + 1, dx_ = 0, dy_ = 1;
        break;
      case 2:  // bottom, leftwards
        x0_ = cx_ + r - 1, y0_ = cy_ + r, dx_ = -1, dy_ = 0;
        break;
      default:  // left, upwards
        x0_ = cx_ - r, y0_ = cy_ + r - 1, dx_ = 0, dy_ = -1;
        break;
    }
    std::pair<std::int64_t, std::int64_t> range{0, 0};
    // The fixed coordinate of the edge must lie in the grid before the moving one is clipped;
    // otherwise the range stays empty and the loop tries the next edge.
    if (dy_ == 0) {
      if (y0_ >= 0 && y0_ <= last_y_) range = clip(x0_, dx_, len, 0, last_x_);
    } else if (x0_ >= 0 && x0_ <= last_x_) {
      range = clip(y0_, dy_, len, 0, last_y_);
    }
    k_ = range.first;
    k_end_ = range.second;
    if (k_ < k_end_) return true;
  }
}

std::optional<Coordinate> CircularIter::next() {
  if (finished_) return std::nullopt;
  if (!centre_done_) {
    centre_done_ = true;
    // A centre outside the grid is neither yielded nor counted, which keeps `yielded_` comparable
    // with `positions_`.
    if (cx_ <= last_x_ && cy_ <= last_y_) {
      ++yielded_;
      return Coordinate{static_cast<std::int32_t>(cx_), static_cast<std::int32_t>(cy_)};
    }
  }
  if (k_ >= k_end_ && !next_edge()) {
    // Latched, so calls after the end keep returning nothing.
    finished_ = true;
    return std::nullopt;
  }
  const Coordinate out{static_cast<std::int32_t>(x0_ + k_ * dx_), static_cast<std::int32_t>(y0_ + k_ * dy_)};
  ++k_;
  ++yielded_;
  return out;
}

std::uint32_t thread_draw() {
  // One generator per thread, seeded on first use, so drawing needs no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

RandomInSubSectionIter::RandomInSubSectionIter(std::uint32_t tiles_wide, std::uint32_t tiles_high, std::uint8_t across,
                                               std::uint8_t down, Draw draw)
    : across_(across), down_(down), draw_(std::move(draw)) {
  // Checked before the divisions below, which would otherwise divide by zero.
  if (across == 0 || down == 0) {
    throw std::invalid_argument(fmt::format("random order of {} × {} sub-sections", across, down));
  }
  // The division drops the remainder: 10 columns in 3 sections give a width of 3, so column 9 is
  // never drawn.
  section_wide_ = tiles_wide / across_;
  section_high_ = tiles_high / down_;
  if (section_wide_ == 0 || section_high_ == 0) {
    throw std::invalid_argument(fmt::format("random order of {} × {} sub-sections over {} × {} tiles leaves them empty",
                                            across, down, tiles_wide, tiles_high));
  }
}

std::optional<Coordinate> RandomInSubSectionIter::next() {
  if (k_ >= across_ * down_) return std::nullopt;
  // Two separate statements fix the order of the draws, x before y, so a given draw sequence
  // always yields the same tiles.
  const std::uint32_t r1 = draw_();
  const std::uint32_t r2 = draw_();
  // With 3 sections across, each 3 wide, k_ = 4 is the middle section of the second row; a draw of
  // 7 gives 7 % 3 + 3 × 1 = column 4.
  const std::uint32_t x = r1 % section_wide_ + section_wide_ * (k_ % across_);
  const std::uint32_t y = r2 % section_high_ + section_high_ * (k_ / across_);
  ++k_;
  return Coordinate{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

std::unique_ptr<CoordinateIter> create_inner_iter(std::uint32_t tiles_wide, std::uint32_t tiles_high,
                                                  const LoadStyle& style) {
  struct Visitor {
    std::uint32_t w, h;
    std::unique_ptr<CoordinateIter> operator()(const Raster&) const { return std::make_unique<RasterIter>(w, h); }
    std::unique_ptr<CoordinateIter> operator()(const Circular& c) const {
      return std::make_unique<CircularIter>(w, h, c.centre);
    }
    std::unique_ptr<CoordinateIter> operator()(const RandomInSubSection& r) const {
      return std::make_unique<RandomInSubSectionIter>(w, h, r.across, r.down);
    }
  };
  // std::visit needs an overload for each alternative, so a new load style must be given one here
  // to compile.
  return std::visit(Visitor{tiles_wide, tiles_high}, style);
}

}  // namespace sorvik_codec::frame::frame_grid::iter
