/*
 * Pins the contrast arithmetic, the three type-scale fonts and the helper that measures drawn
 * text. The last test builds on the first: measureTexts renders the pane, takes background and
 * text colour from its pixels, and enough() holds their contrastRatio against requiredContrast for
 * the font size. When the first test fails, the results of the last one mean little.
 */
#include <gtest/gtest.h>

#include <QtGui/QFontInfo>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/InterfaceHelpers/qx_type_scale.h"
#include "app/libs/InterfaceHelpers/tests/text_contrast.h"

namespace app::interface_helpers {
namespace {

TEST(TypeScale, ContrastRatiosOfKnownPairs) {
  // Black and white give the largest ratio, (1 + 0.05) / (0 + 0.05) = 21, and swapping the two
  // colours must not change it.
  EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
  EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-6);
  EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  EXPECT_NEAR(contrastRatio(QXAppearanceMac::boardingDarkColor(), QXAppearanceMac::boardingDarkColor()), 1.0, 1e-9);
  EXPECT_GE(contrastRatio(QXTypeScale::lightTextColor(), QXAppearanceMac::boardingDarkColor()), 4.5);
  EXPECT_GE(contrastRatio(QXTypeScale::dimLightTextColor(), QXAppearanceMac::defaultDarkGrayColor()), 4.5);
  EXPECT_EQ(requiredContrast(QXTypeScale::titleSize), 3.0);
  EXPECT_EQ(requiredContrast(QXTypeScale::bodySize), 4.5);
}

TEST(TypeScale, TheFacesAreOpenSansAtTheirSizes) {
  const struct {
    QFont font;
    double size;
    int weight;
  } cases[] = {
      {QXTypeScale::titleFont(), QXTypeScale::titleSize, QFont::Bold},
      {QXTypeScale::subtitleFont(), QXTypeScale::subtitleSize, QFont::DemiBold},
      {QXTypeScale::bodyFont(), QXTypeScale::bodySize, QFont::Normal},
  };
  for (const auto& c : cases) {
    // QFontInfo describes the font that was matched, not the one asked for, so a missing Open Sans
    // shows up here as another family.
    const QFontInfo info(c.font);
    EXPECT_EQ(info.family().toStdString(), "Open Sans") << "the face is installed and found";
    EXPECT_NEAR(info.pointSizeF(), c.size, 0.5) << "to the pixel";
    EXPECT_EQ(info.weight(), c.weight);
  }
  EXPECT_GT(QXTypeScale::titleSize, QXTypeScale::subtitleSize);
  EXPECT_GT(QXTypeScale::subtitleSize, QXTypeScale::bodySize);
}

// A dark pane with one text in each colour: the drawn pixels tell which texts can be read.
TEST(TypeScale, MeasuredContrastFollowsTheDrawnTexts) {
  QWidget pane;
  pane.resize(400, 200);
  pane.setAutoFillBackground(true);
  QPalette dark = pane.palette();
  dark.setColor(QPalette::Window, QXAppearanceMac::boardingDarkColor());
  pane.setPalette(dark);
  QXTypeScale::applyLightText(pane);
  auto* light = new QLabel(QStringLiteral("Light body"), &pane);
  light->setObjectName(QStringLiteral("light"));
  light->setFont(QXTypeScale::bodyFont());
  light->setGeometry(10, 10, 300, 30);
  auto* hidden = new QLabel(QStringLiteral("Dark on dark"), &pane);
  hidden->setObjectName(QStringLiteral("hidden"));
  hidden->setFont(QXTypeScale::bodyFont());
  // The style sheet overrides the light text for this label alone, with a shade so near the pane's
  // that the ratio stays under 1.2.
  hidden->setStyleSheet(QStringLiteral("color: #3a3835;"));
  hidden->setGeometry(10, 50, 300, 30);
  auto* button = new QPushButton(QStringLiteral("Next"), &pane);
  button->setObjectName(QStringLiteral("button"));
  button->setGeometry(10, 100, 120, 32);
  // Visible and of ordinary size, so only its lack of text can keep it out of the results.
  auto* empty = new QLabel(&pane);
  empty->setGeometry(10, 140, 100, 20);
  pane.show();

  std::map<std::string, testing::MeasuredText> byName;
  // Keyed by object name: two texts sharing a name would collapse into one entry and upset the
  // count.
  for (const auto& text : testing::measureTexts(pane)) byName[text.object] = text;
  ASSERT_EQ(byName.size(), 3u) << "the empty label is no text";
  EXPECT_TRUE(byName["light"].enough()) << byName["light"].contrast;
  EXPECT_EQ(byName["light"].background, QXAppearanceMac::boardingDarkColor());
  EXPECT_FALSE(byName["hidden"].enough()) << byName["hidden"].contrast;
  EXPECT_LT(byName["hidden"].contrast, 1.2);
  EXPECT_TRUE(byName["button"].enough()) << "the style's own button: " << byName["button"].contrast;
}

}  // namespace
}  // namespace app::interface_helpers
