/*
 * Writes synthetic frames with save_png and reads the files back through libpng to compare them
 * pixel by pixel. make_frame fills a 4-byte-per-pixel buffer with a known pattern, and decode
 * returns packed 3-byte pixels, so the two sides use different strides. Bad input is judged
 * through the log, since save_png's result is not used here: one error record per call, and an
 * empty directory at the end.
 */
#include "sorvik_utils/images/macos.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "sorvik_utils/log.h"

namespace sorvik_utils::images::macos {
namespace {

namespace stdfs = std::filesystem;

struct Decoded {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_uint_32 format = 0;
  std::vector<std::uint8_t> bgr;
};

// Reads the file back with libpng, as packed 3-byte B, G, R pixels.
std::optional<Decoded> decode(const stdfs::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified API expects a zeroed png_image with the version set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  Decoded out;
  out.width = image.width;
  out.height = image.height;
  // Must be taken before the next line overwrites it: until then image.format describes the file
  // itself, which is what the alpha check needs.
  out.format = image.format;
  image.format = PNG_FORMAT_BGR;
  // Sized after the output format is chosen, since the macro works from it: a 37x5 image takes 37
  // * 5 * 3 = 555 bytes.
  out.bgr.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.bgr.data(), 0, nullptr)) return std::nullopt;
  return out;
}

class SavePngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "sorvik_png_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_;
};

// A frame whose rows carry padding after the pixels; padding and alpha are filled with values
// that would show if the writer read them as pixels.
struct Frame {
  std::uint64_t width, height, bytes_per_row;
  std::vector<std::uint8_t> bytes;
};

// Each channel depends on the position in its own way, so swapped channels or a wrong stride show
// up: pixel (1,1) is B 8, G 13, R 251, A 0. Bytes past width * 4 in a row keep 0xEE.
Frame make_frame(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_row) {
  Frame f{width, height, bytes_per_row, std::vector<std::uint8_t>(height * bytes_per_row, 0xEE)};
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint8_t* p = f.bytes.data() + y * bytes_per_row + x * 4;
      p[0] = static_cast<std::uint8_t>(x * 7 + y);       // B
      p[1] = static_cast<std::uint8_t>(y * 13);          // G
      // The subtraction may wrap below zero in unsigned arithmetic; the cast keeps the low eight
      // bits, so x 129, y 69 gives 175.
      p[2] = static_cast<std::uint8_t>(255 - x - y * 3); // R
      p[3] = static_cast<std::uint8_t>(x % 2 ? 0 : 255); // A, ignored
    }
  }
  return f;
}

TEST_F(SavePngTest, WritesTheFramePixelsAsAnOpaquePng) {
  struct Case {
    std::uint64_t width, height, bytes_per_row;
  };
  // The first two strides are exactly width * 4; the others carry padding, 160 bytes for 148 used
  // and 1024 for 520.
  const Case cases[] = {{1, 1, 4}, {64, 64, 256}, {37, 5, 37 * 4 + 12}, {130, 70, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.bytes_per_row);
    Frame frame = make_frame(c.width, c.height, c.bytes_per_row);
    // The same path serves every case, so from the second one on save_png also has to replace an
    // existing file.
    auto path = dir_ / "capture.png";
    save_png(path.string(), frame.width, frame.height, frame.bytes_per_row, frame.bytes);

    auto decoded = decode(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_EQ(decoded->format & PNG_FORMAT_FLAG_ALPHA, 0u);
    for (std::uint64_t y = 0; y < c.height; ++y) {
      for (std::uint64_t x = 0; x < c.width; ++x) {
        const std::uint8_t* in = frame.bytes.data() + y * c.bytes_per_row + x * 4;
        // The decoded rows have no padding, so the offset uses the width, whereas the input offset
        // uses the stride.
        const std::uint8_t* out = decoded->bgr.data() + (y * c.width + x) * 3;
        ASSERT_EQ(std::memcmp(in, out, 3), 0) << "pixel " << x << "," << y;
      }
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(SavePngTest, BadInputIsLoggedAndWritesNothing) {
  Frame frame = make_frame(8, 4, 32);
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t width, height, bytes_per_row;
    std::size_t available;
  };
  const std::string path = (dir_ / "out.png").string();
  // The real buffer holds 4 * 32 = 128 bytes. Nine pixels need 36 bytes of a 32-byte row; the
  // short buffer offers 127 of the 128 needed; 2^40 rows of 2^40 bytes exceed 64 bits; a width of
  // 2^32 is above PNG's limit of 2^31 - 1 although its row is long enough.
  const Case cases[] = {
      {"zero width", path, 0, 4, 32, frame.bytes.size()},
      {"zero height", path, 8, 0, 32, frame.bytes.size()},
      {"row too short for the width", path, 9, 4, 32, frame.bytes.size()},
      {"buffer one byte short", path, 8, 4, 32, 3 * 32 + 8 * 4 - 1},
      {"geometry that overflows", path, 8, std::uint64_t{1} << 40, std::uint64_t{1} << 40, frame.bytes.size()},
      {"beyond the PNG size limit", path, std::uint64_t{1} << 32, 1, std::uint64_t{1} << 36, frame.bytes.size()},
      {"missing directory", (dir_ / "missing" / "out.png").string(), 8, 4, 32, frame.bytes.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Created anew for each case, so the count of one record below belongs to that call alone.
    log::ScopedCapture capture(log::Level::Error);
    save_png(c.path, c.width, c.height, c.bytes_per_row, std::span(frame.bytes).first(c.available));
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Error);
    EXPECT_EQ(records[0].target, "sorvik_utils::images::macos");
    EXPECT_NE(records[0].message.find(c.path), std::string::npos) << records[0].message;
  }
  // Checked once after all cases: neither an output file nor a partly written one may remain from
  // any of them.
  EXPECT_TRUE(stdfs::is_empty(dir_));
}

// The last row needs only its pixels: 3 * 40 + 8 * 4 = 152 bytes suffice, although four full rows
// would take 160.
TEST_F(SavePngTest, ExactlySizedBufferWithoutTrailingPaddingIsEnough) {
  Frame frame = make_frame(8, 4, 40);
  auto path = dir_ / "tight.png";
  save_png(path.string(), 8, 4, 40, std::span(frame.bytes).first(3 * 40 + 8 * 4));
  auto decoded = decode(path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 8u);
}

}  // namespace
}  // namespace sorvik_utils::images::macos
