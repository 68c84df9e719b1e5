/*
 * Checks the frame formats and tile difference grids that callers build through the exported C
 * functions, and the rounding of row sizes and pixel offsets. Each grid handle is made by a
 * constructor, looked into through the C++ layout in handles.h and given back with
 * qxcodec_frame_diff_free. The null-pointer test captures the log and compares whole messages, so
 * their wording, order, level and target are all pinned down here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sorvik/qxcodec.h"
#include "sorvik_codec_capi/handles.h"
#include "sorvik_utils/log.h"

namespace {

namespace log = sorvik_utils::log;

TEST(FrameFormatNew, RowsAndFieldsAsCallersComputeThem) {
  struct Case {
    size_t width;
    bool aligned;
    size_t bytes_per_row;
  };
  // An aligned row is width * 4 bytes rounded up to a multiple of 256: 65 pixels need 260 bytes
  // and get 512, 1366 need 5464 and get 5632. 1920 pixels need 7680, already 30 * 256, so both
  // forms agree there.
  const Case cases[] = {{0, true, 0},       {1, true, 256},     {64, true, 256},     {65, true, 512},
                        {1366, true, 5632}, {1920, true, 7680}, {1920, false, 7680}, {65, false, 260},
                        {0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << (c.aligned ? " aligned" : " unaligned"));
    const FrameFormat f = qxcodec_frame_format_new(c.width, 1080, c.aligned);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, 1080u);
    EXPECT_EQ(f.bytes_per_pixel, 4u);
    EXPECT_EQ(f.bytes_per_row, c.bytes_per_row);
    EXPECT_EQ(f.aligned, c.aligned);
  }
  // Nonsense sizes are copied, not refused.
  EXPECT_EQ(qxcodec_frame_format_new(0, 0, false).height, 0u);
  EXPECT_EQ(qxcodec_frame_format_new(5, 1u << 30, false).height, 1u << 30);
}

TEST(FrameDiffNew, CleanGridsAndGridsFromFlags) {
  FrameDiff* clean = qxcodec_frame_diff_new_from_tile_dimensions(30, 17);
  ASSERT_NE(clean, nullptr);
  // 30 * 17 = 510 cells of one byte, all unmarked.
  EXPECT_EQ(clean->grid.elements, std::vector<std::uint8_t>(510, 0));
  EXPECT_EQ(clean->grid.tiles_wide, 30u);
  EXPECT_EQ(clean->grid.tiles_high, 17u);
  EXPECT_EQ(clean->grid.frame_id, 0u);
  qxcodec_frame_diff_free(clean);

  FrameDiff* empty = qxcodec_frame_diff_new_from_tile_dimensions(0, 17);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->grid.elements.empty());
  qxcodec_frame_diff_free(empty);

  // A cell holds 0 or 1 and not the flag itself: 7 and the largest 32-bit value both come out as
  // 1.
  const std::uint32_t flags[] = {0, 7, 0, 4294967295u};
  FrameDiff* marked = qxcodec_frame_diff_new_from_tile_dimensions_with_data(2, 2, flags);
  ASSERT_NE(marked, nullptr);
  EXPECT_EQ(marked->grid.elements, (std::vector<std::uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(marked->grid.frame_id, 0u);
  qxcodec_frame_diff_free(marked);

  // No cells: the flags are not read at all.
  FrameDiff* none = qxcodec_frame_diff_new_from_tile_dimensions_with_data(0, 5, flags + 4);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->grid.elements.empty());
  qxcodec_frame_diff_free(none);
}

TEST(FrameDiffNew, NullPointersAreReportedBeforeAnythingElse) {
  log::ScopedCapture logs(log::Level::Warn);
  // A grid with no columns needs no flags, yet the null pointer is still refused, because it is
  // checked before the cell count matters.
  EXPECT_EQ(qxcodec_frame_diff_new_from_tile_dimensions_with_data(0, 5, nullptr), nullptr);
  qxcodec_frame_diff_free(nullptr);
  // The by-value form has no null handle to return, so it warns and gives a clean grid of 3 * 2 =
  // 6 cells that keeps its dimensions.
  const auto by_value = sorvik_codec_capi::frame_diff_from_flags(3, 2, nullptr);
  EXPECT_EQ(by_value.elements, std::vector<std::uint8_t>(6, 0));
  EXPECT_EQ(by_value.tiles_wide, 3u);

  const auto records = logs.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "data pointer passed to qxcodec_frame_diff_new_from_tile_dimensions_with_data() is null!");
  EXPECT_EQ(records[1].message, "FrameDiff pointer passed to qxcodec_frame_diff_free() is null!");
  EXPECT_EQ(records[2].message,
            "data pointer passed to qxcodec_frame_diff_new_from_tile_dimensions_with_data() is null! returning empty "
            "FrameDiff");
  for (const auto& r : records) {
    EXPECT_EQ(r.level, log::Level::Warn);
    EXPECT_EQ(r.target, "sorvik_codec_capi::frame");
  }
}

TEST(PixelToTileOffset, WholeTilesRoundDown) {
  // Tiles are 64 pixels wide and the division rounds down: 127 / 64 = 1, and 1919 / 64 = 29, the
  // last of the 30 columns in a 1920-pixel row.
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {63, 0}, {64, 1}, {127, 1}, {128, 2}, {1919, 29}};
  for (auto [pixel, tile] : cases) EXPECT_EQ(qxcodec_pixel_to_tile_offset(pixel), tile) << pixel;
}

}  // namespace
