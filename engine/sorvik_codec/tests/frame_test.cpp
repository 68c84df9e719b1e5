/*
 * Checks the size arithmetic of BGRA frames and the buffer operations built on it. An aligned
 * format pads width and height to whole 64-pixel tiles, and that padded size decides the buffer
 * length, the tile counts and the dimensions of a saved image. The encoder frame wraps such a
 * buffer together with a cursor position; the cases update it fully, partly or by rectangle and
 * then read the bytes back through the shared frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "sorvik_codec/display_size.h"
#include "sorvik_codec/frame/encoder_frame.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/load_style.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_codec/tests/byte_ramp.h"
#include "sorvik_codec/tests/temp_dir.h"

namespace sorvik_codec::frame {
namespace {

TEST(FrameFormat, Geometry) {
  struct Case {
    std::uint64_t width, height;
    bool aligned;
    std::uint64_t bytes_per_row, total_size;
  };
  // Aligned 1 x 1 becomes 64 x 64 pixels: 64 * 4 = 256 bytes per row and 64 rows, 16384 in total.
  // For 1920 x 1080 the width already fits, but the rows grow to 1088, so 7680 * 1088 = 8355840;
  // unaligned it stays at 7680 * 1080 = 8294400.
  const Case cases[] = {
      {1, 1, true, 256, 16'384},
      {1920, 1080, true, 7680, 8'355'840},
      {1920, 1080, false, 7680, 8'294'400},
      {0, 0, true, 0, 0},
      {64, 64, true, 256, 16'384},
      {65, 1, true, 512, 32'768},
      {1366, 768, true, 5632, 5632 * 768},
      {100, 10, false, 400, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " aligned " << c.aligned);
    const auto f = FrameFormat::bgra(c.width, c.height, c.aligned);
    EXPECT_EQ(f.bytes_per_pixel, 4u);
    EXPECT_EQ(f.bytes_per_row, c.bytes_per_row);
    EXPECT_EQ(f.total_size(), c.total_size);
  }
}

TEST(FrameFormat, AlignedRowsWrapIn32Bits) {
  // (2^30 + 63) × 4 overflows 32 bits: the row length wraps as the 32-bit rule says.
  EXPECT_EQ(FrameFormat::aligned_bytes_per_row((1ull << 30)), 0u);
  // Just above 2^32 the width wraps to 1, which is padded to 64 pixels and gives 256 bytes.
  EXPECT_EQ(FrameFormat::aligned_bytes_per_row((1ull << 32) + 1), 256u);
}

TEST(FrameFormat, TileCounts) {
  // Counts round up: 1080 / 64 is 16.875, so 17 tiles. For the largest 64-bit input the true count
  // does not fit 32 bits, and the result stops at the maximum instead of wrapping.
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {
      {0, 0}, {1, 1}, {64, 1}, {65, 2}, {1920, 30}, {1080, 17}, {std::numeric_limits<std::uint64_t>::max(), 0xFFFFFFFFu}};
  for (const auto& [pixels, tiles] : cases) EXPECT_EQ(tiles_for(pixels), tiles) << pixels;
  const auto f = FrameFormat::bgra(65, 64, true);
  EXPECT_EQ(f.tiles_wide(), 2u);
  EXPECT_EQ(f.tiles_high(), 1u);
}

TEST(FrameFormat, EqualityTextsAndDebug) {
  const auto a = FrameFormat::bgra(1920, 1080, true);
  EXPECT_EQ(a, FrameFormat::bgra(1920, 1080, true));
  // Each variant changes exactly one field, so a field left out of the comparison is caught.
  for (auto changed : {FrameFormat{1921, 1080, 4, 7680, true}, FrameFormat{1920, 1081, 4, 7680, true},
                       FrameFormat{1920, 1080, 3, 7680, true}, FrameFormat{1920, 1080, 4, 7936, true},
                       FrameFormat{1920, 1080, 4, 7680, false}}) {
    EXPECT_NE(a, changed) << changed.debug();
  }
  EXPECT_EQ(a.to_string(), "1920x1080 bpp:4 bpr:7680 total size:8355840");
  EXPECT_EQ(a.debug(), "FrameFormat { width: 1920, height: 1080, bytes_per_pixel: 4, bytes_per_row: 7680, aligned: true }");
  EXPECT_EQ((DisplaySize{2732, 2048}.to_string()), "2732x2048");
  EXPECT_EQ((CursorPosition{3, 4}.debug()), "CursorPosition(3, 4)");
}

TEST(FrameFormat, LoadStyles) {
  EXPECT_EQ(LoadStyle{}.index(), 0u);  // Raster by default
  EXPECT_EQ(debug(LoadStyle{}), "Raster");
  EXPECT_EQ(debug(LoadStyle{Circular{{10, 20}}}), "Circular(CursorPosition(10, 20))");
  EXPECT_EQ(debug(LoadStyle{RandomInSubSection{2, 3}}), "RandomInSubSection(2, 3)");
  EXPECT_GE(configured_num_cpus(), 1u);
}

TEST(Frame, NewIsAlignedAndZeroed) {
  const auto f = Frame::create(1, 1);
  EXPECT_TRUE(f.format.aligned);
  EXPECT_EQ(f.format.bytes_per_row, 256u);
  ASSERT_EQ(f.data.size(), 16'384u);
  EXPECT_EQ(std::count(f.data.begin(), f.data.end(), 0), 16'384);
  const auto unaligned = Frame::with_format(FrameFormat::bgra(10, 3, false));
  // 10 * 4 * 3 bytes, without padding.
  EXPECT_EQ(unaligned.data.size(), 120u);
  EXPECT_FALSE(unaligned.format.aligned);
}

TEST(EncoderFrame, CountsTilesAndKeepsTheCursor) {
  EncoderFrame frame(Frame::create(1920, 1080), 5, 6);
  EXPECT_EQ(frame.tiles_wide(), 30u);
  EXPECT_EQ(frame.tiles_high(), 17u);
  EXPECT_EQ(frame.tile_count(), 510u);
  EXPECT_EQ(frame.cursor(), (CursorPosition{5, 6}));
  // The dimensions stay the requested ones; the padding to 1088 rows affects the buffer but is not
  // reported here.
  EXPECT_EQ(frame.get_dimensions(), (std::pair<std::uint64_t, std::uint64_t>{1920, 1080}));
  EXPECT_EQ(frame.get_frame_format(), FrameFormat::bgra(1920, 1080, true));
}

TEST(EncoderFrame, UpdateDataCopiesWhatFits) {
  EncoderFrame frame(Frame::with_format(FrameFormat::bgra(4, 2, false)), 0, 0);  // 32 bytes
  // Eight bytes more than the frame holds: the copy stops at 32, and the excess is ignored.
  const auto longer = test::byte_ramp(40, 1, 1);
  frame.update_data(longer, 7, 8);
  EXPECT_EQ(frame.cursor(), (CursorPosition{7, 8}));
  EXPECT_EQ(frame.frame()->read()->data, std::vector<std::uint8_t>(longer.begin(), longer.begin() + 32));

  const std::vector<std::uint8_t> shorter(10, 0xEE);
  frame.update_data(shorter, 1, 2);
  // The copy is a snapshot of the buffer. A short update replaces the first 10 bytes and keeps the
  // other 22 from the previous one, so old content is not cleared.
  const auto data = frame.frame()->read()->data;
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 10), shorter);
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 10, data.end()),
            std::vector<std::uint8_t>(longer.begin() + 10, longer.begin() + 32));

  frame.clear();
  EXPECT_EQ(frame.frame()->read()->data, std::vector<std::uint8_t>(32, 0));
}

TEST(EncoderFrame, SubrectGoesToItsTiles) {
  // A 3×2 rectangle whose source rows are 16 bytes apart lands at tile (1, 1) of a 128×128 frame.
  EncoderFrame frame(Frame::create(128, 128), 0, 0);
  const auto source = test::byte_ramp(32, 1, 1);
  // The rectangle's first pair counts tiles and its second pair pixels. Tile (1, 1) begins at
  // pixel (64, 64), so the first target byte is 64 * 512 + 64 * 4 = 33024, and each of the two
  // rows copies 3 * 4 = 12 bytes.
  frame.update_data_with_subrect(source, TileRect{1, 1, 3, 2}, FrameFormat::bgra(4, 2, false), 9, 9);
  const auto guard = frame.frame()->read();
  const std::size_t stride = 512;
  for (std::size_t row = 0; row < 2; ++row) {
    const std::size_t at = (64 + row) * stride + 64 * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(guard->data.begin() + at, guard->data.begin() + at + 12),
              std::vector<std::uint8_t>(source.begin() + row * 16, source.begin() + row * 16 + 12));
    EXPECT_EQ(guard->data[at + 12], 0);  // the fourth source pixel stays behind
  }
  // The two rows hold 24 bytes, none of them zero, so all other bytes of the buffer must still be
  // zero.
  EXPECT_EQ(std::count(guard->data.begin(), guard->data.end(), 0), static_cast<long>(guard->data.size() - 24));
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EncoderFrame, PpmOfTheWholePaddedBuffer) {
  sorvik_codec::testing::TempDir dir;
  EncoderFrame aligned(Frame::create(100, 10), 0, 0);
  const std::uint8_t pixel[] = {1, 2, 3, 4};  // B G R A
  aligned.update_data(pixel, 0, 0);
  aligned.save_to_ppm(dir.path() / "aligned.ppm");
  const auto text = read_all(dir.path() / "aligned.ppm");
  const std::string header = "P6\n128 64\n255\n";
  // A 100 x 10 frame is saved with its padding as 128 x 64 pixels, three bytes each, which makes
  // 24576.
  ASSERT_EQ(text.size(), header.size() + 24'576);
  EXPECT_EQ(text.substr(0, header.size()), header);
  // Bytes 1, 2, 3 are blue, green and red, so they come out as 3, 2, 1, and alpha is left out. The
  // fourth byte is the red of the next, untouched pixel. The explicit length keeps the zero in the
  // string.
  EXPECT_EQ(text.substr(header.size(), 4), std::string("\x03\x02\x01\x00", 4));

  EncoderFrame plain(Frame::with_format(FrameFormat::bgra(3, 2, false)), 0, 0);
  plain.save_to_ppm(dir.path() / "plain.ppm");
  EXPECT_EQ(read_all(dir.path() / "plain.ppm"), std::string("P6\n3 2\n255\n") + std::string(18, '\0'));

  plain.save_to_ppm(dir.path() / "missing" / "x.ppm");  // ignored
}

}  // namespace
}  // namespace sorvik_codec::frame
