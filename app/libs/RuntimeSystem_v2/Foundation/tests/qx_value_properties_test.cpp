/*
 * Checks how typed properties convert between the stored plist value and the typed value they hand
 * out, the mirror. Writing the typed value produces a plist form, such as a float or a geometry
 * text, and writing the plist value updates the mirror, which falls back to a zero value when the
 * class or text does not fit. String and date properties skip the conversion, and colour
 * properties decode their hex text into components on request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_color_property.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_value_properties.h"
#include "app/libs/RuntimeSystem_v2/Foundation/tests/runtime_fixture.h"

namespace app::runtime_system {
namespace {

using framework::foundation::CGPoint;
using framework::foundation::CGRect;
using framework::foundation::CGSize;
using testing::RuntimeTest;

using testing::kServer;

class QXValuePropertiesTest : public RuntimeTest {};

TEST_F(QXValuePropertiesTest, AFloatMirrorKeepsTheDoubleWhileTheStoredValueIsTheNearestFloat) {
  const auto property = QXFloatProperty::make("f", kServer, 0, 0.0);
  const auto observer = observe(*property);
  property->setValue(0.1);
  EXPECT_EQ(property->value(), 0.1);
  const double narrowed = static_cast<double>(0.1f);
  // The plist value is 0.1 rounded to a float and widened again, about 0.1000000015, so the two
  // forms differ until the plist value is written back.
  EXPECT_EQ(property->plistValue(), QXPlist(narrowed));
  EXPECT_NE(narrowed, 0.1);

  property->setPlistValue(narrowed);
  EXPECT_EQ(observer->count(), 1u) << "the same number again is no change";
  // The write was silent, yet it still replaced the mirror's 0.1 with the rounded number.
  EXPECT_EQ(property->value(), narrowed);
}

TEST_F(QXValuePropertiesTest, MirrorsFollowTheirDefaultAndFallBackOnAnotherClass) {
  const auto flag = QXBooleanProperty::make("b", kServer, 0, false);
  const auto observer = observe(*flag);
  // The value has not been written, so it follows the default from false to true and notifies
  // once.
  flag->setDefaultValue(true);
  EXPECT_TRUE(flag->value());
  EXPECT_TRUE(flag->defaultValue());
  EXPECT_EQ(observer->count(), 1u);

  const auto point = QXPointProperty::make("pt", kServer, 0, CGPoint{1, 2});
  point->setPlistValue(5);
  // A number is no point: the mirror becomes the zero point, not the default {1, 2}, while the 5
  // stays stored.
  EXPECT_EQ(point->value(), CGPoint{});
  EXPECT_EQ(point->plistValue(), QXPlist(5));

  point->setValue(CGPoint{0.1, -2.5});
  EXPECT_EQ(point->value(), (CGPoint{0.1, -2.5}));
  EXPECT_EQ(point->plistValue(), QXPlist("{0.1, -2.5}"));

  point->setPlistValue("{3.25, 4}");
  EXPECT_EQ(point->value(), (CGPoint{3.25, 4}));
}

TEST_F(QXValuePropertiesTest, GeometryTextsRoundTrip) {
  const auto point = QXPointProperty::make("pt", kServer, 0, CGPoint{});
  const auto size = QXSizeProperty::make("sz", kServer, 0, CGSize{});
  const auto rect = QXRectProperty::make("r", kServer, 0, CGRect{});
  struct Case {
    CGRect record;
    const char* pointText;
    const char* sizeText;
    const char* rectText;
  };
  // Numbers are written in a short form that reads back exactly: 0.1 stays 0.1, whole numbers lose
  // their decimal point, and very small ones use an exponent.
  const std::vector<Case> cases = {
      {{{0, 0}, {0, 0}}, "{0, 0}", "{0, 0}", "{{0, 0}, {0, 0}}"},
      {{{-1.5, 2}, {1920, 1080}}, "{-1.5, 2}", "{1920, 1080}", "{{-1.5, 2}, {1920, 1080}}"},
      {{{0.1, 1e-07}, {123456789.125, 3}}, "{0.1, 1e-07}", "{123456789.125, 3}",
       "{{0.1, 1e-07}, {123456789.125, 3}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rectText);
    point->setValue(c.record.origin);
    size->setValue(c.record.size);
    rect->setValue(c.record);
    EXPECT_EQ(point->plistValue(), QXPlist(c.pointText));
    EXPECT_EQ(size->plistValue(), QXPlist(c.sizeText));
    EXPECT_EQ(rect->plistValue(), QXPlist(c.rectText));
    point->setPlistValue(c.pointText);
    size->setPlistValue(c.sizeText);
    rect->setPlistValue(c.rectText);
    EXPECT_EQ(point->value(), c.record.origin);
    EXPECT_EQ(size->value(), c.record.size);
    EXPECT_EQ(rect->value(), c.record);
  }
  rect->setPlistValue("{{1, 2}, {3}}");
  // The size has one number instead of two, so the whole rect becomes zero; the valid origin {1,
  // 2} is not kept.
  EXPECT_EQ(rect->value(), CGRect{});
}

TEST_F(QXValuePropertiesTest, StringAndDatePropertiesReturnTheStoredObjectUnconverted) {
  const auto text = QXStringProperty::make("s", kServer, 0, "a");
  text->setPlistValue(12);
  EXPECT_EQ(text->value(), QXPlist(12));
  // The count is in microseconds, so the last six digits hold a fraction of a second that must
  // survive storage.
  const QXPlistDate when{std::chrono::microseconds(1'700'000'000'123'456)};
  const auto date = QXDateProperty::make("d", kServer, 0, when);
  EXPECT_EQ(date->value(), QXPlist(when));
  EXPECT_EQ(date->defaultValue(), QXPlist(when));
}

TEST_F(QXValuePropertiesTest, ColourComponentsAndTheirDarkenedForm) {
  struct Case {
    const char* text;
    bool decodes;
    std::array<float, 3> regular;
    std::array<float, 3> darkened;
  };
  const float kBlackDarkened = 1.0f - 0.6f;
  // Each pair of hex digits in either case is divided by 255: 1A is 26, 2b is 43 and 3C is 60.
  // Darkening multiplies by 0.6, except that pure black is lightened to 1 - 0.6 so that it changes
  // at all. A zero in another colour stays zero, as the blue of FF8000 shows. Texts that are not
  // exactly six hex digits do not decode.
  const std::vector<Case> cases = {
      {"1A2b3C", true, {26 / 255.0f, 43 / 255.0f, 60 / 255.0f}, {26 / 255.0f * 0.6f, 43 / 255.0f * 0.6f, 60 / 255.0f * 0.6f}},
      {"000000", true, {0, 0, 0}, {kBlackDarkened, kBlackDarkened, kBlackDarkened}},
      {"FF8000", true, {1, 128 / 255.0f, 0}, {0.6f, 128 / 255.0f * 0.6f, 0}},
      {"12345", false, {}, {}},
      {"12345G", false, {}, {}},
      {"GG0000", false, {}, {}},
      {"1234567", false, {}, {}},
  };
  // Pins the float result of the subtraction, which is one rounding step away from 0.4f; the
  // components are compared exactly, so writing 0.4f would fail.
  EXPECT_EQ(kBlackDarkened, 0.39999998f);
  EXPECT_NE(kBlackDarkened, 0.4f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto colour = QXColorProperty::make("c", kServer, 0, c.text);
    // No component can be -1, so these values show whether a failed decode wrote to its outputs.
    std::array<float, 3> regular{-1, -1, -1};
    std::array<float, 3> darkened{-1, -1, -1};
    // Asked before getRed, so the darkened form must decode the text by itself.
    EXPECT_EQ(colour->darkenStateGetRed(&darkened[0], &darkened[1], &darkened[2]), c.decodes);
    EXPECT_EQ(colour->getRed(&regular[0], &regular[1], &regular[2]), c.decodes);
    // Null outputs are allowed, which turns the call into a plain test of whether the text
    // decodes.
    EXPECT_EQ(colour->decodeRed(nullptr, nullptr, nullptr), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(regular, c.regular);
      EXPECT_EQ(darkened, c.darkened);
    } else {
      EXPECT_EQ(regular, (std::array<float, 3>{-1, -1, -1}));
      EXPECT_EQ(darkened, (std::array<float, 3>{-1, -1, -1}));
    }
  }
}

TEST_F(QXValuePropertiesTest, ANewColourValueIsDecodedAgainAndAFailedOneKeepsNothing) {
  const auto colour = QXColorProperty::make("c", kServer, 0, "FF0000");
  float red = 0, green = 0;
  ASSERT_TRUE(colour->getRed(&red, &green, nullptr));
  EXPECT_EQ(red, 1.0f);
  colour->setValue("00FF00");
  ASSERT_TRUE(colour->getRed(&red, &green, nullptr));
  EXPECT_EQ(red, 0.0f);
  EXPECT_EQ(green, 1.0f);
  // Both forms must fail now; components left from 00FF00 must not be handed out.
  colour->setValue("nope");
  EXPECT_FALSE(colour->getRed(&red, nullptr, nullptr));
  EXPECT_FALSE(colour->darkenStateGetRed(&red, nullptr, nullptr));
  colour->setValue("0000FF");
  float blue = 0;
  // A valid text after a failed one decodes again: FF is 1.0, darkened to 0.6.
  ASSERT_TRUE(colour->darkenStateGetRed(nullptr, nullptr, &blue));
  EXPECT_EQ(blue, 0.6f);
}

}  // namespace
}  // namespace app::runtime_system
