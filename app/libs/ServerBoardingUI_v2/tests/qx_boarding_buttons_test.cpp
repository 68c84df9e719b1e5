/*
 * Checks the boarding buttons in two ways: by the numbers their cells report (fonts, colours,
 * sizes, title rectangles) and by the pixels they paint into an off-screen image. The light button
 * differs by edition, so its tests put a ScopedBoardingEdition in force before they create the
 * button, while the gray, solid and link buttons are tested without one. Pixel tests paint through
 * drawn() over a transparent image, so the alpha read back is the button's own. Where a size
 * depends on the installed font, the expected value is worked out from the same font's metrics
 * rather than written down.
 */
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_buttons.h"

#include <gtest/gtest.h>

#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <cmath>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/InterfaceHelpers/qx_hex_colors.h"
#include "ui_QXTestBoardingPane.h"

namespace app::server_boarding {
namespace {

using interface_helpers::colorWithHexString;
using interface_helpers::QXAppearanceMac;

constexpr QXBoardingEdition kPlain{};
constexpr QXBoardingEdition kDrawing{false, true, false};
constexpr QXBoardingEdition kVexa{false, false, true};

// The button as drawn over a clear frame.
QImage drawn(QWidget& button) {
  QImage image(button.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  // DrawChildren alone leaves out the default window-background flag, so the widget's background
  // cannot fill the transparent parts.
  button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

int mostOpaque(const QImage& image, const QRect& area) {
  int out = 0;
  // QRect's bottom() and right() are the last pixels inside, hence the inclusive bounds. An empty
  // area gives 0.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) out = std::max(out, image.pixelColor(x, y).alpha());
  }
  return out;
}

TEST(BoardingButtons, ButtonsFromADesignerFileKeepTitleAndKeyEquivalent) {
  QWidget pane;
  Ui::QXTestBoardingPane form;
  form.setupUi(&pane);
  auto* next = dynamic_cast<QXBoardingSolidButton*>(form.nextButton);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->text(), QStringLiteral("Next"));
  EXPECT_EQ(next->shortcut(), QKeySequence(Qt::Key_Return));
  EXPECT_EQ(next->cell()->title(), QStringLiteral("Next"));
  EXPECT_EQ(next->cell()->keyEquivalent(), QKeySequence(Qt::Key_Return));
  EXPECT_EQ(next->cell()->buttonType(), QXBoardingButtonCell::kMomentaryChangeButton);
  EXPECT_TRUE(next->cell()->isBordered());
  EXPECT_EQ(next->cell()->imagePosition(), QXBoardingButtonCell::kNoImage);
}

TEST(BoardingButtons, LightCellDefaultsByEdition) {
  const QColor white02 = QColor::fromRgbF(1, 1, 1, 0.2f);
  const struct {
    QXBoardingEdition edition;
    double fontSize;
    double cornerRadius;
    std::optional<QColor> bezel;
    std::optional<QColor> fill;
    QColor highlight;
  } cases[] = {
      {kPlain, 15, 4, std::nullopt, white02, blendedColor(white02, 0.1, Qt::white)},
      {kDrawing, 14, 7, QXAppearanceMac::defaultRedColor(true), std::nullopt, blendedColor(white02, 0.1, Qt::white)},
      {kVexa, 15, 4, std::nullopt, QXAppearanceMac::defaultRedColor(false),
       blendedColor(white02, 0.5, QXAppearanceMac::defaultRedColor(false))},
  };
  for (const auto& c : cases) {
    // Declared ahead of the button, so the edition is in force while the button is built and ends
    // only after it is destroyed.
    ScopedBoardingEdition edition(c.edition);
    QXBoardingLightButton button;
    const auto& cell = button.lightCell();
    EXPECT_EQ(cell.fontSize, c.fontSize);
    EXPECT_EQ(cell.cornerRadius, c.cornerRadius);
    EXPECT_EQ(cell.titleLineOffset, 0);
    EXPECT_FALSE(cell.bold);
    EXPECT_EQ(cell.titleColorValue, QColor(Qt::white));
    EXPECT_EQ(cell.bezelColor, c.bezel);
    EXPECT_EQ(cell.fillColor, c.fill);
    EXPECT_EQ(cell.highlightFillColor, c.highlight) << "from the default fill, before the edition's";
  }
  // Blending mixes alpha too: 0.2 x 0.9 + 1 x 0.1 = 0.28.
  EXPECT_NEAR(blendedColor(white02, 0.1, Qt::white).alphaF(), 0.28, 1e-5);
}

TEST(BoardingButtons, NamedFacesLoadOrFallBack) {
  bool loaded = false;
  const QFont semibold = namedFont("OpenSans-Semibold", 14, &loaded);
  EXPECT_TRUE(loaded) << "fonts-open-sans is installed";
  EXPECT_EQ(semibold.family(), QStringLiteral("Open Sans"));
  EXPECT_EQ(semibold.weight(), QFont::DemiBold);
  EXPECT_EQ(semibold.pixelSize(), 14);
  // A face that is not found clears the flag, yet the font returned still has the requested pixel
  // size.
  namedFont("Gotham Rounded Medium", 12, &loaded);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(namedFont("Gotham Rounded Medium", 12).pixelSize(), 12);
}

TEST(BoardingButtons, LightCellSizeByFontSize) {
  ScopedBoardingEdition edition(kDrawing);
  // The edges lie between 10 and 11 and between 14 and 15: sizes 11 and 14 get the small button,
  // 18 wider than the title and 28 high, the others 44 and 38.
  const struct {
    double fontSize;
    double extra;
    double height;
  } cases[] = {{10, 44, 38}, {11, 18, 28}, {14, 18, 28}, {15, 44, 38}, {20, 44, 38}};
  for (const auto& c : cases) {
    QXBoardingLightButton button;
    button.setText(QStringLiteral("Connect"));
    button.setFontSize(c.fontSize);
    const double tw = QFontMetricsF(button.lightCell().titleFont()).horizontalAdvance(QStringLiteral("Connect"));
    EXPECT_EQ(button.cell()->cellSize(), QSizeF(tw + c.extra, c.height)) << c.fontSize;
  }
}

TEST(BoardingButtons, LightTitleRectangle) {
  // Height 38 gives the 19 in the sums below. The plain row is 20 + ceil(10) = 30, an offset of
  // -2.5 gives 20 + ceil(7.5) = 28, and the Vexa row lands 2 higher than plain. The rectangle is
  // inset by 2 at the left and is 4 smaller in width and height; with the image the left edge
  // moves a further 16, to 28, and the width stays 196.
  const QRectF frame(10, 20, 200, 38);
  const struct {
    QXBoardingEdition edition;
    double offset;
    bool image;
    QRectF rect;
  } cases[] = {
      // y + ceil(19 - 15 + 6 + offset)
      {kPlain, 0, false, {12, 30, 196, 34}},
      {kPlain, -2.5, false, {12, 28, 196, 34}},
      {kVexa, 0, false, {12, 28, 196, 34}},
      // 14 points: ceil(19 - 14 + 6) - 2
      {kDrawing, 0, true, {28, 29, 196, 34}},
  };
  for (const auto& c : cases) {
    ScopedBoardingEdition edition(c.edition);
    QXBoardingLightButton button;
    button.setTitleLineOffset(c.offset);
    if (c.image) button.lightCell().setImage(QImage(12, 12, QImage::Format_ARGB32));
    EXPECT_EQ(button.cell()->titleRectForBounds(frame), c.rect);
  }
}

TEST(BoardingButtons, SizeToFitTakesTheMinimumAndCentresWithoutMovingVertically) {
  ScopedBoardingEdition edition(kPlain);
  QWidget superview;
  // An odd width puts the centre at 200.5, so the rounding up shows: 100.5 becomes 101.
  superview.resize(401, 100);
  QXBoardingLightButton button(&superview);
  button.setText(QStringLiteral("OK"));
  button.setGeometry(5, 33, 20, 30);
  button.sizeToFitMinWidth(200);
  EXPECT_EQ(button.geometry(), QRect(101, 33, 200, 30));  // ceil(200.5 - 100)
  button.sizeToFit();
  EXPECT_EQ(button.width(), button.sizeHint().width());
  EXPECT_EQ(button.x(), static_cast<int>(std::ceil(200.5 - button.width() / 2.0)));
}

TEST(BoardingButtons, DisabledLightButtonDrawsAtHalfAlpha) {
  ScopedBoardingEdition edition(kPlain);
  QXBoardingLightButton button;
  button.setText(QStringLiteral("MMMM"));
  button.resize(120, 38);
  // The title rectangle starts at 10 and is 34 high, so it runs to 44, past the 38-pixel image;
  // the intersection keeps the scan inside.
  const QRect title = button.cell()->titleRectForBounds(QRectF(button.rect())).toRect() & button.rect();
  const QImage enabled = drawn(button);
  button.setEnabled(false);
  const QImage disabled = drawn(button);
  EXPECT_NEAR(enabled.pixelColor(6, 32).alpha(), 51, 2) << "white at 0.2";
  EXPECT_NEAR(disabled.pixelColor(6, 32).alpha(), 26, 2) << "the fill at half alpha";
  EXPECT_EQ(mostOpaque(enabled, title), 255);
  // White at 0.3 in a context at 0.5 (0.15) over the fill at 0.1: at most 0.235.
  EXPECT_LE(mostOpaque(disabled, title), 62);
  // The fill alone reaches about 26, so more than 40 proves the title is painted; 0.235 x 255 is
  // about 60, just under the upper bound of 62.
  EXPECT_GT(mostOpaque(disabled, title), 40);
}

TEST(BoardingButtons, DisabledDrawingButtonHalvesItsBorder) {
  ScopedBoardingEdition edition(kDrawing);
  QXBoardingLightButton button;
  button.resize(120, 38);
  button.setEnabled(false);
  const QColor border = drawn(button).pixelColor(60, 0);
  const QColor red = QXAppearanceMac::defaultRedColor(true);
  EXPECT_NEAR(border.alpha(), 128, 2);
  // rgb() drops the alpha, so the colour is compared apart from the halved opacity.
  EXPECT_EQ(border.rgb(), red.rgb());
  EXPECT_EQ(drawn(button).pixelColor(60, 19).alpha(), 0) << "no fill in the drawing edition";
  button.setEnabled(true);
  button.setDown(true);
  EXPECT_NEAR(drawn(button).pixelColor(60, 19).alpha(), 71, 2) << "the highlight fill while pressed (0.28)";
}

TEST(BoardingButtons, GrayBodyAndBorderAndTheirHighlight) {
  QXBoardingGrayButton button;
  button.resize(120, 38);
  const QImage normal = drawn(button);
  EXPECT_EQ(normal.pixelColor(6, 32).rgb(), colorWithHexString("EFEFEF")->rgb());
  EXPECT_EQ(normal.pixelColor(60, 0).rgb(), colorWithHexString("E0E0E0")->rgb());
  EXPECT_EQ(normal.pixelColor(60, 37).rgb(), colorWithHexString("E0E0E0")->rgb());
  EXPECT_EQ(normal.pixelColor(0, 19).rgb(), colorWithHexString("E0E0E0")->rgb());
  button.setDown(true);
  const QImage down = drawn(button);
  // 0xEF is 239, so 239 x 0.95 rounds to 227; for the border, 224 x 0.95 rounds to 213. One
  // channel is enough for a gray.
  EXPECT_NEAR(down.pixelColor(6, 32).red(), std::lround(0xEF * 0.95), 1) << "5 % towards black";
  EXPECT_NEAR(down.pixelColor(60, 0).red(), std::lround(0xE0 * 0.95), 1);
}

TEST(BoardingButtons, SolidBodyDarkensOffWhenDisabled) {
  QXBoardingSolidButton button;
  button.resize(120, 38);
  EXPECT_EQ(drawn(button).pixelColor(6, 34).rgb(), QXAppearanceMac::boardingDarkColor().rgb());
  button.setEnabled(false);
  const QColor disabled = drawn(button).pixelColor(6, 34);
  EXPECT_EQ(disabled.rgb(), QColor(Qt::white).rgb());
  EXPECT_NEAR(disabled.alpha(), 51, 2) << "white at 0.2";
}

TEST(BoardingButtons, LinkTitleIsUnderlined) {
  QXBoardingLinkButton link;
  link.setText(QStringLiteral("Skip this step"));
  link.resize(200, 40);
  const QImage image = drawn(link);
  const double advance = QFontMetricsF(link.cell()->titleFont()).horizontalAdvance(link.text());
  int longestRun = 0;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
      // Letters are broken by gaps and spaces, so a light run over 80 % of the text's width has to
      // come from the underline. Clear pixels have lightness 0 and end a run.
      run = image.pixelColor(x, y).lightness() > 128 ? run + 1 : 0;
      longestRun = std::max(longestRun, run);
    }
  }
  EXPECT_GT(longestRun, advance * 0.8) << "one unbroken line under the text";
  EXPECT_EQ(link.linkCell().titleColor(), QColor(Qt::white));
  link.setTextColor(QColor(Qt::red));
  // With no pressed colour set, the text colour is used at 0.6 alpha; one set explicitly takes its
  // place.
  link.setDown(true);
  EXPECT_EQ(link.linkCell().titleColor(), QColor::fromRgbF(1, 0, 0, 0.6f));
  link.setDownTextColor(QColor(Qt::blue));
  EXPECT_EQ(link.linkCell().titleColor(), QColor(Qt::blue));
}

}  // namespace
}  // namespace app::server_boarding
