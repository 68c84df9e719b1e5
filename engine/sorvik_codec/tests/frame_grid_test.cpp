/*
 * Checks the orders in which tiles of a frame are visited and the grid type that stores one
 * element per tile. An order only produces coordinates and may leave the grid; the grid's
 * iterators pull from it, skip positions without an element and pair the rest with the element at
 * x + y * width. Raster and ring orders are compared with exact sequences, while the random order
 * gets its numbers from a callback so that its draws can be scripted. The remaining cases cover
 * merging, index conversion, text forms and image dumps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/tests/temp_dir.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::frame::frame_grid {
namespace {

using iter::Coordinate;
using Coordinates = std::vector<Coordinate>;

// The limit turns an order that fails to end into a failed comparison instead of a hanging test.
Coordinates drain(iter::CoordinateIter& order, std::size_t limit = 100'000) {
  Coordinates out;
  while (auto c = order.next()) {
    out.push_back(*c);
    if (out.size() > limit) break;
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TileOrder, Sequences) {
  struct Case {
    const char* name;
    std::uint32_t wide, high;
    LoadStyle style;
    Coordinates expected;
  };
  // Ring centres are given in pixels, with 64 to a tile, so (64, 64) is tile (1, 1). Each ring
  // starts straight above the centre and runs clockwise: (1, 0), (2, 0), (2, 1) and on round to
  // (0, 0). Around (0, 0) the start of ring 1 lies above the grid, so its first visible tile is
  // (1, 0).
  const Case cases[] = {
      {"raster 3x2", 3, 2, Raster{}, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
      {"raster 1x1", 1, 1, Raster{}, {{0, 0}}},
      {"raster without rows", 3, 0, Raster{}, {}},
      {"rings around (64, 64) over 3x3",
       3,
       3,
       Circular{{64, 64}},
       {{1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}},
      {"rings around (0, 0) over 3x3",
       3,
       3,
       Circular{{0, 0}},
       {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}}},
      // Pixel 10 rounds up into ring column 1.
      {"rings around (10, 0) over 2x1", 2, 1, Circular{{10, 0}}, {{1, 0}, {0, 0}}},
      // Beyond the last column: the order's last ring wraps to a huge number; the walk ends once
      // every tile was visited, in ring order (the left edges of ring 3, then of ring 4, upwards).
      {"rings around a centre right of 2x2", 2, 2, Circular{{64 * 4, 0}}, {{1, 1}, {1, 0}, {0, 1}, {0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = iter::create_inner_iter(c.wide, c.high, c.style);
    EXPECT_EQ(drain(*order), c.expected);
    EXPECT_EQ(order->next(), std::nullopt) << "an ended order stays ended";
  }
}

TEST(TileOrder, RingsFromFarOutsideVisitEveryTileOnce) {
  // Centres 40 columns to the right, 90 rows below and at the largest 32-bit position. In all
  // three the 7 * 5 = 35 tiles must be found; 35 results with 35 distinct values rule out both
  // gaps and repeats.
  const frame::CursorPosition centres[] = {{64 * 40, 64 * 3}, {0, 64 * 90}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& centre : centres) {
    SCOPED_TRACE(centre.debug());
    iter::CircularIter order(7, 5, centre);
    const auto seen = drain(order);
    ASSERT_EQ(seen.size(), 35u);
    std::set<std::pair<int, int>> distinct;
    for (const auto& c : seen) {
      EXPECT_TRUE(c.x >= 0 && c.x < 7 && c.y >= 0 && c.y < 5);
      distinct.insert({c.x, c.y});
    }
    EXPECT_EQ(distinct.size(), 35u);
  }
}

TEST(TileOrder, RandomGivesOneTilePerSubSectionInRasterOrderOfSubSections) {
  std::mt19937 generator(1234);
  iter::RandomInSubSectionIter order(4, 4, 2, 2, [&] { return static_cast<std::uint32_t>(generator()); });
  const auto seen = drain(order);
  ASSERT_EQ(seen.size(), 4u);
  // Top-left, top-right, bottom-left, bottom-right quarter.
  const Coordinate quarter[] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_GE(seen[k].x, quarter[k].x);
    EXPECT_LT(seen[k].x, quarter[k].x + 2);
    EXPECT_GE(seen[k].y, quarter[k].y);
    EXPECT_LT(seen[k].y, quarter[k].y + 2);
  }

  // The tile is the two draws, x's first, modulo the sub-section's size.
  std::vector<std::uint32_t> draws = {5, 2, 7, 10, 0, 1, 3, 3};
  std::size_t at = 0;
  iter::RandomInSubSectionIter scripted(4, 4, 2, 2, [&] { return draws[at++]; });
  EXPECT_EQ(drain(scripted), (Coordinates{{1, 0}, {3, 0}, {0, 3}, {3, 3}}));
}

TEST(TileOrder, SkippingPullsEveryItemAndTheRandomOrderDrawsForEach) {
  std::size_t draws = 0;
  // The callback returns 0, 1, 2 and so on, so each result reveals which draws it used. Skipping
  // must consume draws as well, or a skipped walk and a full walk would give different tiles for
  // the same random sequence.
  iter::RandomInSubSectionIter order(6, 6, 3, 3, [&] { return static_cast<std::uint32_t>(draws++); });
  order.advance_by(4);
  EXPECT_EQ(draws, 8u) << "two draws per skipped item";
  const auto fifth = order.next();
  ASSERT_TRUE(fifth);
  EXPECT_EQ(*fifth, (Coordinate{8 % 2 + 2, 9 % 2 + 2}));  // sub-section 4 is the middle one
  // nth(3) passes over sub-sections 5, 6 and 7, using draws 10 to 15. Sub-section 8 starts at (4,
  // 4) and takes 16 and 17, which gives (4, 5).
  EXPECT_EQ(order.nth(3), (Coordinate{16 % 2 + 4, 17 % 2 + 4})) << "the ninth and last";
  EXPECT_EQ(order.next(), std::nullopt);

  iter::RasterIter raster(3, 2);
  EXPECT_EQ(raster.nth(4), (Coordinate{1, 1}));
  iter::CircularIter rings(3, 3, {64, 64});
  EXPECT_EQ(rings.nth(2), (Coordinate{2, 0}));
}

TEST(TileOrder, RandomOrdersThatCannotDivideTheGridAreRefused) {
  // A count of zero, or five parts across four tiles, leaves no sub-section with a tile in it.
  // Four parts across four tiles, one tile each, is the accepted limit checked below.
  const LoadStyle refused[] = {RandomInSubSection{0, 2}, RandomInSubSection{2, 0}, RandomInSubSection{5, 1},
                               RandomInSubSection{1, 5}};
  for (const auto& style : refused) {
    SCOPED_TRACE(debug(style));
    EXPECT_THROW(iter::create_inner_iter(4, 4, style), std::invalid_argument);
  }
  EXPECT_NO_THROW(iter::create_inner_iter(4, 4, RandomInSubSection{4, 4}));
}

TEST(FrameGrid, IteratorsSkipPositionsOutsideTheGrid) {
  auto grid = TileInfoGrid::new_from_tile_dimensions(3, 3);
  ASSERT_EQ(grid.elements.size(), 9u);
  EXPECT_EQ(grid.frame_id, 0u);
  // Each element stores its own index, so a wrong pairing of coordinate and element shows up in
  // the walk.
  for (std::uint32_t i = 0; i < 9; ++i) grid.elements[i].generation = i;

  // The rings around (0, 0) reach outside the grid on every side but the first.
  auto it = grid.iter(Circular{{0, 0}});
  std::vector<std::uint32_t> generations;
  while (auto item = it.next()) {
    EXPECT_EQ(item->element.generation, static_cast<std::uint32_t>(item->x + item->y * 3));
    generations.push_back(item->element.generation);
  }
  EXPECT_EQ(generations, (std::vector<std::uint32_t>{0, 1, 4, 3, 2, 5, 8, 7, 6}));

  auto writable = grid.iter_mut(Raster{});
  while (auto item = writable.next()) item->element.quality = tiles::config::FusedQuality::Quad;
  for (const auto& info : grid.elements) EXPECT_EQ(info.quality, tiles::config::FusedQuality::Quad);

  // A writable walk over a grid shorter than its dimensions skips the missing tiles.
  auto short_grid = FrameDiff::new_from_tile_dimensions_with_slice(3, 2, std::vector<std::uint8_t>{0, 0, 0, 0});
  int visited = 0;
  // Six positions but four elements: indices 4 and 5, tiles (1, 1) and (2, 1), have no storage and
  // must not be handed out as writable references.
  auto walk = short_grid.iter_mut(Raster{});
  while (auto item = walk.next()) {
    item->element = 1;
    ++visited;
  }
  EXPECT_EQ(visited, 4);
}

TEST(FrameGrid, MergeOrsEqualLengthsAndRefusesOthers) {
  auto grid = FrameDiff::new_from_tile_dimensions_with_slice(3, 2, std::vector<std::uint8_t>{1, 0, 0, 1, 0, 0});
  grid.merge(FrameDiff::new_from_tile_dimensions_with_slice(3, 2, std::vector<std::uint8_t>{0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(grid.elements, (std::vector<std::uint8_t>{1, 1, 0, 1, 0, 0}));

  sorvik_utils::log::ScopedCapture capture;
  const auto before = grid.elements;
  // Four elements against six: the merge logs the mismatch and leaves the target as it was, rather
  // than combining the part that overlaps.
  grid.merge(FrameDiff::new_from_tile_dimensions(2, 2));
  EXPECT_EQ(grid.elements, before);
  EXPECT_EQ(capture.count("FrameGrid merge failed due to mismatching lengths: 6 != 4"), 1u);
}

TEST(FrameGrid, TileCoordinates) {
  const auto format = FrameFormat::bgra(200, 100, true);  // 4 × 2 tiles
  // With four tiles per row, index 5 is 1 * 4 + 1, so column 1 of row 1. Eight tiles end at index
  // 7, which makes 8 the first index without a position.
  EXPECT_EQ(tile_coordinates(format, 5), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(tile_coordinates(format, 0), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(tile_coordinates(format, 7), (std::pair<std::uint32_t, std::uint32_t>{3, 1}));
  EXPECT_EQ(tile_coordinates(format, 8), std::nullopt);
  try {
    (void)tile_coordinates(FrameFormat::bgra(0, 100, true), 0);
    ADD_FAILURE() << "a format without tiles was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Expected non-zero tile counts, is the frame format valid?: tile x coord: 0, tile y cord: 2, frame format: "));
  }
}

TEST(FrameGrid, DisplayForms) {
  auto diff = FrameDiff::new_from_tile_dimensions_with_slice(3, 2, std::vector<std::uint8_t>{1, 0, 0, 0, 1, 1});
  EXPECT_EQ(diff.display(), "\n| 100 |\n| 011 |\n");
  auto infos = TileInfoGrid::new_from_tile_dimensions(2, 1);
  infos.elements[1].quality = tiles::config::FusedQuality::Quad;
  EXPECT_EQ(infos.display(), "\n| 08 |\n");
  // Without columns no row is printed, even though the height is 3.
  EXPECT_EQ(FrameDiff::new_from_tile_dimensions(0, 3).display(), "\n");
}

TEST(FrameGrid, PortableBitmapAndGraymap) {
  testing::TempDir dir;
  auto diff = FrameDiff::new_from_tile_dimensions_with_slice(2, 1, std::vector<std::uint8_t>{1, 0});
  diff.save_to_pbm(dir.path() / "diff.pbm");
  // In a plain bitmap 1 is black, and the values are written inverted: the set element becomes 0
  // and appears white.
  EXPECT_EQ(read_file(dir.path() / "diff.pbm"), "P1\n2 1\n0 1 ");

  auto infos = TileInfoGrid::new_from_tile_dimensions(3, 1);
  infos.elements[0].quality = tiles::config::FusedQuality::High2x;
  infos.elements[2].quality = tiles::config::FusedQuality::Quad;
  infos.save_to_pgm(dir.path() / "q.pgm");
  // The header takes 9 bytes and the three tiles one byte each. The length 12 is given explicitly
  // because the zero byte of the middle tile would otherwise end the string early.
  EXPECT_EQ(read_file(dir.path() / "q.pgm"), std::string("P5\n3 1\n8\n\x04\x00\x08", 12));

  // A folder that does not exist: nothing is written and nothing fails.
  EXPECT_NO_THROW(diff.save_to_pbm(dir.path() / "missing" / "diff.pbm"));
}

}  // namespace
}  // namespace sorvik_codec::frame::frame_grid
