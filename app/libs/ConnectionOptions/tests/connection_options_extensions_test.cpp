/*
 * Checks the helpers that the connection-options views rely on: text attributes, image tinting,
 * the compiled-in images and the lookup of outlets. The text tests build strings of two runs with
 * differing attributes, so a result of one run shows that the first character's attributes won.
 * Where log lines matter, each case gets its own recorder, so lines from one case cannot satisfy
 * or spoil another.
 */
#include "app/libs/ConnectionOptions/Mac/connection_options_extensions.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>
#include <stdexcept>

#include "app/libs/ConnectionOptions/tests/connection_options_widgets_fixture.h"
#include "framework/Foundation/tests/log_recorder.h"

namespace app::connection_options {
namespace {

using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;
using framework::foundation::testing::LogRecorder;
using testing::firstOpaquePixel;
using testing::sameRGB;

TEST(MatchingLineHeight, TakesTheControlsFontHeightOverTheFirstCharactersAttributes) {
  QFont font;
  font.setPointSize(13);
  TextAttributes first{font, NativeColor::grey255(100), ParagraphStyle{std::nullopt, Qt::AlignRight}};
  AttributedString string(QStringLiteral("Wi"), first);
  // This run differs from the first in font, colour and paragraph, so any attribute taken from it
  // would show in the result.
  string.append(QStringLiteral("-Fi"), TextAttributes{std::nullopt, NativeColor::black(), std::nullopt});

  // Zero leaves the font's own height as the maximum; -3 shows that the adjustment is added with
  // its sign, so a font 16 high would give 13.
  const struct { double adjustment; } cases[] = {{0}, {-3}};
  for (const auto& c : cases) {
    LogRecorder log;
    const auto matched = withMatchingLineHeight({font, "field"}, string, c.adjustment, QXLogWriter(log.sink()));
    // Fatal, unlike the EXPECT lines, because the lines below dereference the result; the check on
    // the run count guards the index in the same way.
    ASSERT_TRUE(matched);
    ASSERT_EQ(matched->runs().size(), 1u);
    EXPECT_EQ(matched->string(), QStringLiteral("Wi-Fi"));
    const TextAttributes& attributes = matched->runs()[0].attributes;
    EXPECT_EQ(attributes.foregroundColor, first.foregroundColor);
    EXPECT_EQ(attributes.paragraphStyle->alignment, Qt::AlignRight);
    EXPECT_DOUBLE_EQ(*attributes.paragraphStyle->maximumLineHeight, QFontMetricsF(font).height() + c.adjustment);
    EXPECT_TRUE(log.lines().empty());
  }
}

// In each case just one thing is wrong. The first string has a paragraph style, so only the absent
// font can fail; the other two have a font but no paragraph style, the last because an empty
// string has no first character to take one from. An absent font is a warning, an absent paragraph
// style an error.
TEST(MatchingLineHeight, FailuresGiveNothingWithTheirLines) {
  const AttributedString noParagraph(QStringLiteral("Home"), TextAttributes{QFont(), std::nullopt, std::nullopt});
  const AttributedString withParagraph = attributedTitle(QStringLiteral("Home"), QFont());
  const struct {
    FontHolder control;
    AttributedString string;
    QXLogLevel level;
    std::string message;
  } cases[] = {
      {{std::nullopt, "<TextField: homeOfficeLabel>"},
       withParagraph,
       QXLogLevel::Warn,
       "Unable to load font when applying matching line height for: `<TextField: homeOfficeLabel>`"},
      {{QFont(), "x"}, noParagraph, QXLogLevel::Error, "Failed to cast paragraph style for line height adjustment"},
      {{QFont(), "x"},
       AttributedString(),
       QXLogLevel::Error,
       "Failed to cast paragraph style for line height adjustment"},
  };
  for (const auto& c : cases) {
    LogRecorder log;
    EXPECT_FALSE(withMatchingLineHeight(c.control, c.string, 0, QXLogWriter(log.sink())));
    const auto lines = log.lines();
    // Exactly one line is required, which also makes the index below valid.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].message, c.message);
  }
}

TEST(ForegroundColor, TheWholeTextTakesTheFirstCharactersAttributes) {
  QFont bold;
  bold.setBold(true);
  // Only this run has the bold font and a paragraph style, and the second brings its own colour,
  // so the checks show both that bold spreads to "B" and that the new colour replaces the black.
  AttributedString string(QStringLiteral("A"), TextAttributes{bold, std::nullopt, ParagraphStyle{}});
  string.append(QStringLiteral("B"), TextAttributes{QFont(), NativeColor::black(), std::nullopt});
  const AttributedString coloured = string.withForegroundColor(ConnectionOptions::accentColor());
  ASSERT_EQ(coloured.runs().size(), 1u);
  EXPECT_EQ(coloured.string(), QStringLiteral("AB"));
  EXPECT_EQ(coloured.runs()[0].attributes.font, bold);
  EXPECT_EQ(coloured.runs()[0].attributes.foregroundColor, ConnectionOptions::accentColor());
}

TEST(ImageTint, OnlyTheOpaqueShapeTakesTheColour) {
  // This format stores colour not multiplied by alpha, so the half-transparent pixel keeps the
  // exact values written to it. The pixels cover the three cases: transparent, opaque and partly
  // opaque.
  QImage image(4, 1, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  image.setPixelColor(1, 0, QColor(10, 20, 30, 255));
  image.setPixelColor(2, 0, QColor(10, 20, 30, 128));
  ImageView view;
  view.setImage(image);
  tintImageView(view, ConnectionOptions::accentColor());
  // Converted so that the pixels are read in the same format as the source, whatever format the
  // tint produced.
  const QImage tinted = view.image()->convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
  EXPECT_TRUE(sameRGB(tinted.pixelColor(1, 0), QColor(235, 0, 80)));
  EXPECT_EQ(tinted.pixelColor(1, 0).alpha(), 255);
  // The tint must keep partial alpha, or soft icon edges would turn hard; the tolerance of 1
  // allows for rounding while blending.
  EXPECT_NEAR(tinted.pixelColor(2, 0).alpha(), 128, 1);
  // The original is not touched.
  EXPECT_EQ(image.pixelColor(1, 0), QColor(10, 20, 30, 255));

  // A view with no image must stay that way: the tint may neither fail nor put an image in.
  ImageView empty;
  tintImageView(empty, ConnectionOptions::accentColor());
  EXPECT_FALSE(empty.image());
}

TEST(Images, EveryNamedImageIsCompiledIn) {
  for (const char* name : {"usb-connected", "thunderbolt-connected", "ethernet-connected", "wifi-connected",
                           "p2p-connected", "environment-home", "environment-public", "MenuStateCellTick", "chevron"}) {
    // The name is streamed so that a failure tells which of the images is absent.
    EXPECT_TRUE(namedImage(QString::fromLatin1(name))) << name;
  }
  // Shows that the lookup can fail, without which the loop above would prove nothing.
  EXPECT_FALSE(namedImage(QStringLiteral("no-such-image")));
}

TEST(Outlets, AMissingOrMistypedOutletFailsLoudly) {
  QWidget root;
  // The root owns the field and deletes it at the end of the test.
  auto* field = new TextField(&root);
  field->setObjectName(QStringLiteral("homeOfficeLabel"));
  EXPECT_EQ(outlet<TextField>(&root, "homeOfficeLabel", "form.ui"), field);
  try {
    outlet<TextField>(&root, "chevronView", "form.ui");
    // Reached only when the lookup returns normally; without it, a lookup that did not throw would
    // pass unnoticed.
    FAIL() << "no throw";
  } catch (const std::runtime_error& error) {
    // The text must name both the form and the outlet, so that a broken interface file can be
    // traced from the message alone.
    EXPECT_STREQ(error.what(), "form.ui: missing outlet `chevronView`");
  }
  // The name exists here but belongs to a TextField, so this throw comes from the type and not
  // from the name.
  EXPECT_THROW(outlet<ImageView>(&root, "homeOfficeLabel", "form.ui"), std::runtime_error);
}

}  // namespace
}  // namespace app::connection_options
