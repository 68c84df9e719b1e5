/*
 * Draws small made-up module matrices and checks single pixels on both sides of module and margin
 * edges, where a scale or offset wrong by one would show. The first three tests call the bitmap
 * function directly; the last also goes through the wrapper that logs a failure and sets the
 * logical size.
 */
#include "app/libs/QRCode/ServerUI/qx_qrcode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace app::qrcode {
namespace {

// Here j / n is the row and j % n the column, and an even sum is dark. The first module (sum 0)
// and the last (sum 2n - 2) are therefore dark for any n above zero.
std::vector<std::uint8_t> checkerboard(std::size_t n) {
  std::vector<std::uint8_t> modules(n * n);
  for (std::size_t j = 0; j < modules.size(); ++j) modules[j] = ((j / n + j % n) % 2 == 0) ? 1 : 0;
  return modules;
}

// Alpha is compared too, so a transparent pixel is neither black nor white and fails both checks.
bool black(const QImage& image, int x, int y) { return image.pixelColor(x, y) == QColor(0, 0, 0, 255); }
bool white(const QImage& image, int x, int y) { return image.pixelColor(x, y) == QColor(255, 255, 255, 255); }

// 1024 / 29 gives 35 pixels a module, 1015 in all; of the 9 left over, 4 go before and 5 after.
// For 30 bytes the root is cut to 5, so 5 x 5 modules of 20 pixels fill 100. A side of 10 cannot
// hold 21 modules, so each gets one pixel and the image grows to 21.
TEST(QRCodeBitmap, ModulesScaleAndMarginsFollowTheSide) {
  struct Case {
    std::string name;
    std::size_t length;  // matrix bytes
    int side;            // requested pixels
    int module;          // pixels per module expected
    int before;          // left and top margin
    int gotSide;
  };
  const std::vector<Case> cases{
      {"29 modules at 1024", 29 * 29, 1024, 35, 4, 1024},
      {"not a square: 30 of 5 x 5 + 5", 30, 100, 20, 0, 100},
      {"side below the module count", 21 * 21, 10, 1, 0, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = static_cast<std::size_t>(std::sqrt(static_cast<double>(c.length)));
    auto modules = checkerboard(n);
    modules.resize(c.length, 1);  // the tail beyond n² is dark and must not be drawn
    const QImage image = QXQRCodeCreateCGImage(modules, c.side);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(image.width(), c.gotSide);
    EXPECT_EQ(image.height(), c.gotSide);
    const int drawn = c.module * static_cast<int>(n);
    const int after = c.gotSide - drawn - c.before;
    // The first module (row 0 on top) is dark, its right neighbour white.
    EXPECT_TRUE(black(image, c.before, c.before));
    // The far corner of the first module; with the white pixel just beyond it, this pins the
    // module size from both sides.
    EXPECT_TRUE(black(image, c.before + c.module - 1, c.before + c.module - 1));
    if (c.module > 0 && n > 1) { EXPECT_TRUE(white(image, c.before + c.module, c.before)); }
    if (c.before > 0) { EXPECT_TRUE(white(image, c.before - 1, c.before)); }
    if (after > 0) { EXPECT_TRUE(white(image, c.gotSide - 1, c.gotSide - 1)); }
    // The last module lies on the first one's diagonal, so it is dark too.
    EXPECT_TRUE(black(image, c.before + drawn - 1, c.before + drawn - 1));
  }
}

// The dark square covers pixels 4 to 1018 (4 + 1015 - 1), so 1019, written as 1024 - 5, is the
// first white one after it.
TEST(QRCodeBitmap, TwentyNineModulesLeaveFourBeforeAndFiveAfter) {
  const QImage image = QXQRCodeCreateCGImage(std::vector<std::uint8_t>(29 * 29, 1), 1024);
  EXPECT_TRUE(white(image, 3, 500));
  EXPECT_TRUE(black(image, 4, 500));
  EXPECT_TRUE(black(image, 4 + 29 * 35 - 1, 500));
  EXPECT_TRUE(white(image, 1024 - 5, 500));
  EXPECT_TRUE(white(image, 500, 1024 - 5));
  EXPECT_TRUE(white(image, 500, 3));
}

// Four bytes make 2 x 2 modules of 4 pixels at side 8, with no margin, so the two opposite corners
// lie inside the first and last modules. 0xFE has every bit but bit zero and must stay white.
TEST(QRCodeBitmap, OnlyBitZeroMakesAModuleDark) {
  struct Case {
    std::uint8_t byte;
    bool dark;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}, Case{0xFE, false}}) {
    SCOPED_TRACE(int(c.byte));
    const QImage image = QXQRCodeCreateCGImage(std::vector<std::uint8_t>(4, c.byte), 8);
    EXPECT_EQ(black(image, 0, 0), c.dark);
    EXPECT_EQ(white(image, 7, 7), !c.dark);
  }
}

TEST(QRCodeBitmap, EmptyMatrixGivesNoImageAndOneErrorLine) {
  EXPECT_TRUE(QXQRCodeCreateCGImage({}, 1024).isNull());
  std::vector<std::string> lines;
  framework::foundation::QXLogWriter log([&](framework::foundation::QXLogLevel level, std::string_view, int,
                                             const std::string& message) {
    EXPECT_EQ(level, framework::foundation::QXLogLevel::Error);
    lines.push_back(message);
  });
  EXPECT_FALSE(QXQRCodeImage({}, 256, log));
  EXPECT_EQ(lines, std::vector<std::string>{"srcImageRef image"});
  const auto image = QXQRCodeImage(std::vector<std::uint8_t>(29 * 29, 1), 256, log);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 1024);
  // 1024 real pixels shown as 256 logical ones mean a device pixel ratio of 4.
  EXPECT_EQ(image->deviceIndependentSize().toSize(), QSize(256, 256));
}

}  // namespace
}  // namespace app::qrcode
