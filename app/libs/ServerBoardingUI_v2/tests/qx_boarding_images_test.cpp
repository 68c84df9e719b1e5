// The onboarding's own drawings: each is rendered from its SVG at its own size, transparent
// where nothing is drawn, with its shapes where the drawing puts them.
#include <gtest/gtest.h>

#include <QtGui/QColor>

#include <cstdlib>
#include <string>

#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"

namespace app::server_boarding {
namespace {

TEST(BoardingImages, TheDrawingsRenderAtTheirSizeWithTheirShapes) {
  const struct {
    const char* name;
    QSize size;
    QPoint clear;   // nothing drawn there
    QPoint filled;  // a shape, in `colour` when one is given
    const char* colour;
  } cases[] = {
      {"BoardingDevices-Drennor", {400, 300}, {2, 2}, {25, 150}, "#282624"},
      {"BoardingDevices-Drennor", {400, 300}, {2, 2}, {100, 90}, "#ffffff"},
      {"PermissionSuccess", {64, 64}, {1, 1}, {32, 32}, "#1fa34a"},
      {"BoardingLogo-Vezudovo", {120, 40}, {42, 20}, {4, 20}, "#000000"},
      {"BoardingLogo-Voridoze", {120, 40}, {42, 20}, {4, 20}, "#000000"},
      {"BoardingHeroImage-Maravel", {320, 240}, {0, 0}, {10, 230}, nullptr},
      {"BoardingHeroImage-Ostrine", {320, 240}, {0, 0}, {10, 230}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = boardingImageNamed(c.name);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), c.size);
    EXPECT_EQ(image->pixelColor(c.clear).alpha(), 0);
    const QColor at = image->pixelColor(c.filled);
    EXPECT_EQ(at.alpha(), 255);
    if (c.colour != nullptr) {
      const QColor want(QString::fromLatin1(c.colour));
      EXPECT_LE(std::abs(at.red() - want.red()) + std::abs(at.green() - want.green()) + std::abs(at.blue() - want.blue()), 6)
          << at.name().toStdString() << " for " << c.colour << " (antialiasing rounds a little)";
    }
  }
  EXPECT_TRUE(boardingImageNamed("EthernetCable").has_value()) << "the pictures without a drawing still load";
  EXPECT_FALSE(boardingImageNamed("NoSuchPicture").has_value());
}

}  // namespace
}  // namespace app::server_boarding
