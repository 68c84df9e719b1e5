/*
 * Checks the conversion between texts and colours in both directions, then the palette built on
 * it. Tables pair each input with its expected result, where an empty optional means that the
 * conversion must refuse. Colours are mostly compared through rgba(), which rounds to 8 bits a
 * channel, so tiny differences in how they were built don't matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/InterfaceHelpers/qx_hex_colors.h"

namespace app::interface_helpers {
namespace {

// The refused texts cover both checks: "FF005", "FF005A0" and the empty text have the wrong
// length, while "FF00G0", "FF|05A" and "#FF005" have six characters and fail on a digit.
TEST(HexColors, TextsToColours) {
  struct Case {
    const char* text;
    std::optional<QColor> colour;
  } cases[] = {
      {"FF005A", QColor(255, 0, 90)},
      {"ff005a", QColor(255, 0, 90)},
      {"7F7F7F", QColor(127, 127, 127)},
      {"000000", QColor(0, 0, 0)},
      {"FF005", std::nullopt},
      {"FF005A0", std::nullopt},
      {"", std::nullopt},
      {"FF00G0", std::nullopt},
      {"FF|05A", std::nullopt},
      {"#FF005", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto colour = colorWithHexString(c.text);
    ASSERT_EQ(colour.has_value(), c.colour.has_value());
    // A refused text has no colour to compare; the assertion above has already confirmed that none
    // was expected.
    if (!colour) continue;
    EXPECT_EQ(colour->rgba(), c.colour->rgba());
    EXPECT_DOUBLE_EQ(colour->alphaF(), 1.0);
  }
  // QColor stores components in 16 bits, in steps of about 0.000015, so the tolerance admits that
  // rounding but not an error of one in 255.
  EXPECT_NEAR(colorWithHexString("FF005A")->blueF(), 90.0 / 255.0, 1e-4);
  EXPECT_NEAR(colorWithHexString("FF005A", 0.75)->alphaF(), 0.75, 1e-4);
}

// The fourth case tells truncation from rounding: 0.999 × 255 is 254.7 and must give "fe", not
// "ff", and 0.5 × 255 is 127.5 and must give "7f".
TEST(HexColors, ColoursToTexts) {
  struct Case {
    std::optional<QColor> colour;
    std::optional<std::string> text;
  } cases[] = {
      {colorWithHexString("7F7F7F"), "7f7f7f"},
      {colorWithHexString("FF005A"), "ff005a"},
      {QColor(Qt::white), "ffffff"},
      {QColor::fromRgbF(0.999f, 0.5f, 0.0f), "fe7f00"},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("none"));
    EXPECT_EQ(hexValuesFromColor(c.colour), c.text);
  }
}

TEST(Palette, ColoursPerEdition) {
  // Passing the edition as an argument lets one build check both reds.
  EXPECT_EQ(QXAppearanceMac::defaultRedColor(true).rgba(), QColor(0xEB, 0x00, 0x50).rgba());
  EXPECT_EQ(QXAppearanceMac::defaultRedColor(false).rgba(), QColor(0xEB, 0x00, 0x48).rgba());
  EXPECT_EQ(hexValuesFromColor(QXAppearanceMac::defaultGrayColor()), "353331");
  EXPECT_EQ(hexValuesFromColor(QXAppearanceMac::defaultDarkGrayColor()), "282624");
  EXPECT_EQ(hexValuesFromColor(QXAppearanceMac::boardingDarkColor()), "353330");
  EXPECT_EQ(hexValuesFromColor(QXAppearanceMac::vexaGrayColor()), "7f7f7f");
  EXPECT_EQ(QXAppearanceMac::defaultCornerRadius, 4.0);
  EXPECT_EQ(QXAppearanceMac::defaultDrennorCornerRadius, 7.0);
}

TEST(Palette, ToolbarColourFollowsADarkPalette) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
  // The window colour must come back unchanged, so the whole QColor is compared.
  EXPECT_EQ(QXAppearanceMac::activeToolbarColor(dark), QColor(30, 30, 30));
  QPalette light;
  // Here the window, at 236, is lighter than its text, at 0, so the fixed grey is expected instead
  // of the window's own colour.
  light.setColor(QPalette::Window, QColor(236, 236, 236));
  light.setColor(QPalette::WindowText, QColor(0, 0, 0));
  EXPECT_EQ(QXAppearanceMac::activeToolbarColor(light).rgba(), QColor::fromRgbF(0.86f, 0.86f, 0.86f).rgba());
}

}  // namespace
}  // namespace app::interface_helpers
