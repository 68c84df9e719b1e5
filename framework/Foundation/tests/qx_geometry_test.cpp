// The geometry functions: arithmetic, rounding, corners, distances, constraining, normalised
// points, and the text and dictionary forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "framework/Foundation/qx_geometry.h"

namespace {

using namespace framework::foundation;
using platform::foundation::PlistDictionary;

CGRect rect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

TEST(QXGeometry, ArithmeticAndRounding) {
  EXPECT_EQ(QXMidPoint({1, 2}, {4, -6}), (CGPoint{2.5, -2}));
  EXPECT_EQ(QXAddPoints({1, 2}, {4, -6}), (CGPoint{5, -4}));
  // The second point is taken from the first: 1 - 4 = -3 and 2 - (-6) = 8.
  EXPECT_EQ(QXDiffPoints({1, 2}, {4, -6}), (CGPoint{-3, 8}));
  EXPECT_EQ(QXDiffSizes({10, 5}, {2.5, 7}), (CGSize{7.5, -2}));
  EXPECT_DOUBLE_EQ(QXDistance({0, 0}, {3, -4}), 5);
  // Rounding -0.9 up gives negative zero. It compares equal to 0.0, so this check does not depend
  // on the sign.
  EXPECT_EQ(QXCeilPoint({0.1, -0.9}), (CGPoint{1, -0.0}));
  EXPECT_EQ(QXFloorPoint({0.1, -0.1}), (CGPoint{0, -1}));
  // The four numbers are rounded independently, not the edges. The first input reaches x = 2 (0.5
  // + 1.5), but its floor has origin 0 and width 1 and ends at 1, so a floored rect need not cover
  // the original. Halves round away from zero: -0.5 gives -1, and 2.5 gives 3.
  struct Case {
    CGRect in, ceil, floor, round;
  } cases[] = {
      {rect(0.5, -0.5, 1.5, 2.49), rect(1, -0.0, 2, 3), rect(0, -1, 1, 2), rect(1, -1, 2, 2)},
      {rect(-1.5, 2.5, -2.5, 0.49999), rect(-1, 3, -2, 1), rect(-2, 2, -3, 0), rect(-2, 3, -3, 0)},
      {rect(3, -4, 0, 7), rect(3, -4, 0, 7), rect(3, -4, 0, 7), rect(3, -4, 0, 7)},
  };
  for (const auto& c : cases) {
    const std::string label = QXStringFromRect(c.in);
    EXPECT_EQ(QXCeilRect(c.in), c.ceil) << label;
    EXPECT_EQ(QXFloorRect(c.in), c.floor) << label;
    EXPECT_EQ(QXRoundRect(c.in), c.round) << label;
  }
}

// y grows downwards, so the top left corner is the origin and the bottom lies at 20 + 50 = 70.
TEST(QXGeometry, CornersCentreAndExpanding) {
  const CGRect r = rect(10, 20, 100, 50);
  EXPECT_EQ(QXRectGetTopLeftPoint(r), (CGPoint{10, 20}));
  EXPECT_EQ(QXRectGetTopRightPoint(r), (CGPoint{110, 20}));
  EXPECT_EQ(QXRectGetBottomLeftPoint(r), (CGPoint{10, 70}));
  EXPECT_EQ(QXRectGetBottomRightPoint(r), (CGPoint{110, 70}));
  EXPECT_EQ(QXCentroidFromRect(r), (CGPoint{60, 45}));
  // The amounts apply to each side: 5 moves x from 10 to 5 and widens 100 to 110. Negative amounts
  // shrink the rect.
  EXPECT_EQ(QXRectExpand(r, 5, 2), rect(5, 18, 110, 54));
  EXPECT_EQ(QXRectExpand(r, -5, -2), rect(15, 22, 90, 46));
}

// A point inside gives 0. For any other point the result is the smallest distance to the four
// corners and the centre, so it can exceed the true distance to the rect: {5, -3} lies 3 above the
// edge but measures sqrt(25 + 9) to a corner.
TEST(QXGeometry, DistanceToCornersAndCentreOnly) {
  struct Case {
    CGRect r;
    CGPoint p;
    double distance;
  } cases[] = {
      {rect(0, 0, 10, 10), {5, 5}, 0},
      {rect(0, 0, 10, 10), {0, 0}, 0},                   // the origin's edges belong to the rect
      {rect(0, 0, 10, 10), {10, 5}, 5},                  // the far edges do not: the centre is nearest
      {rect(0, 0, 10, 10), {5, -3}, std::sqrt(34.0)},     // not 3: edges are never measured to
      {rect(0, 0, 100, 2), {50, -1}, 2},                  // the centre beats the corners
      {rect(0, 0, 10, 10), {-3, -4}, 5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(QXRectDistanceFromPoint(c.r, c.p), c.distance) << QXStringFromPoint(c.p);
  }
}

// The right and bottom limits have the last word, which matters only when the rect is larger than
// the bounds. With width 30 in bounds of 20, x = -5 would first become 0, then 20 - 30 = -10 so
// that the right edges meet. The opposite order would end at 0.
TEST(QXGeometry, ConstrainingKeepsTheSizeAndLetsRightAndBottomWin) {
  struct Case {
    CGRect r, bounds;
    CGPoint origin;
  } cases[] = {
      {rect(5, 5, 10, 10), rect(0, 0, 100, 100), {5, 5}},
      {rect(-5, -7, 10, 10), rect(0, 0, 100, 100), {0, 0}},
      {rect(95, 98, 10, 10), rect(0, 0, 100, 100), {90, 90}},
      {rect(-5, 0, 30, 10), rect(0, 0, 20, 100), {-10, 0}},  // wider than the bounds
      {rect(0, -5, 10, 30), rect(0, 0, 100, 20), {0, -10}},  // taller than the bounds
  };
  for (const auto& c : cases) {
    const CGRect out = QXRectConstrainInRect(c.r, c.bounds);
    EXPECT_EQ(out.origin, c.origin) << QXStringFromRect(c.r);
    EXPECT_EQ(out.size, c.r.size) << QXStringFromRect(c.r);
  }
  // The margin lets the rect stick out of the bounds by 5 sideways and 3 vertically. So x stops at
  // -5, and y at 100 + 3 - 10 = 93.
  EXPECT_EQ(QXRectConstrainInRectWithMargin(rect(-8, 95, 10, 10), rect(0, 0, 100, 100), 5, 3), rect(-5, 93, 10, 10));
}

// x runs from -1 at the left to 1 at the right, while y is flipped, from 1 at the top to -1 at the
// bottom. For a 100 by 50 rect, {12.5, 37.5} becomes {-0.75, -0.5}.
TEST(QXGeometry, NormalisedPoints) {
  const CGRect at_zero = rect(0, 0, 100, 50);
  EXPECT_EQ(QXMakeNormalizedPoint(at_zero, {0, 0}), (CGPoint{-1, 1}));
  EXPECT_EQ(QXMakeNormalizedPoint(at_zero, {50, 25}), (CGPoint{0, 0}));
  EXPECT_EQ(QXMakeNormalizedPoint(at_zero, {100, 50}), (CGPoint{1, -1}));
  // The origin is used only on the way back.
  EXPECT_EQ(QXMakeNormalizedPoint(rect(10, 10, 100, 50), {50, 25}), (CGPoint{0, 0}));
  EXPECT_EQ(QXPointFromNomalizedPoint(rect(10, 10, 100, 50), {0, 0}), (CGPoint{60, 35}));
  // The round trip holds only for a rect at the origin. With the rect at {10, 10}, {50, 25} would
  // normalise to {0, 0} and come back as {60, 35}. These points give exact binary fractions, so
  // plain equality is enough.
  for (const CGPoint p : {CGPoint{0, 0}, CGPoint{12.5, 37.5}, CGPoint{100, 50}}) {
    EXPECT_EQ(QXPointFromNomalizedPoint(at_zero, QXMakeNormalizedPoint(at_zero, p)), p) << QXStringFromPoint(p);
  }
}

// Numbers are written with as few digits as still read back to the same double, from 5e-324 to
// 1e+300. That is why the parsed rect can be compared exactly.
TEST(QXGeometry, TextFormsRoundTrip) {
  struct Case {
    CGRect r;
    const char* text;
  } cases[] = {
      {rect(0, 0, 0, 0), "{{0, 0}, {0, 0}}"},
      {rect(1.5, -2, 1920, 1080), "{{1.5, -2}, {1920, 1080}}"},
      {rect(0.1, 1.0 / 3, -0.0, 1e300), "{{0.1, 0.3333333333333333}, {-0, 1e+300}}"},
      {rect(5e-324, 123456789.125, 2.5e-7, 65535), "{{5e-324, 123456789.125}, {2.5e-07, 65535}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QXStringFromRect(c.r), c.text);
    const CGRect back = QXRectFromString(c.text);
    EXPECT_EQ(back, c.r) << c.text;
    // Negative zero equals zero under ==, so the sign that the text keeps as -0 needs a check of
    // its own.
    EXPECT_EQ(std::signbit(back.size.width), std::signbit(c.r.size.width)) << c.text;
    EXPECT_EQ(QXPointFromString(QXStringFromPoint(c.r.origin)), c.r.origin) << c.text;
    EXPECT_EQ(QXSizeFromString(QXStringFromSize(c.r.size)), c.r.size) << c.text;
  }
  EXPECT_EQ(QXStringFromPoint({3, -0.25}), "{3, -0.25}");
  EXPECT_EQ(QXStringFromSize({640, 480}), "{640, 480}");
  EXPECT_EQ(QXPointFromString("  { 3 ,-0.25 } "), (CGPoint{3, -0.25}));
}

// Any flaw in the text, even an extra closing brace or trailing words, discards the whole value
// and not just the bad part. The result is the same as for a valid {0, 0}, so callers cannot
// detect a failure from it.
TEST(QXGeometry, UnparsableTextGivesZeros) {
  for (const char* text : {"", "{1, 2", "1, 2", "{1 2}", "{1, x}", "{1, 2}}", "{1, 2, 3}", "{{1, 2}}"}) {
    EXPECT_EQ(QXPointFromString(text), CGPoint{}) << text;
    EXPECT_EQ(QXSizeFromString(text), CGSize{}) << text;
  }
  for (const char* text : {"", "{1, 2}", "{{1, 2}, {3, 4}", "{{1, 2} {3, 4}}", "{{1, 2}, {3, four}}",
                           "{{1, 2}, {3, 4}} tail"}) {
    EXPECT_EQ(QXRectFromString(text), CGRect{}) << text;
  }
}

// The dictionary stores full doubles, but reading goes through float: 0.1 comes back as about
// 0.1000000015. A size that passed through a dictionary must therefore not be compared exactly
// with its source. Integers are accepted, and a missing entry or one of another type reads as 0.
TEST(QXGeometry, SizeDictionaryReadsAtSinglePrecision) {
  const PlistDictionary dictionary = QXDictionaryFromSize({0.1, 0.2});
  EXPECT_EQ(dictionary, (PlistDictionary{{"width", 0.1}, {"height", 0.2}}));
  EXPECT_EQ(QXSizeFromDictionary(dictionary), (CGSize{static_cast<float>(0.1), static_cast<float>(0.2)}));
  EXPECT_NE(QXSizeFromDictionary(dictionary).width, 0.1);
  EXPECT_EQ(QXSizeFromDictionary({{"height", std::int64_t{7}}}), (CGSize{0, 7}));
  EXPECT_EQ(QXSizeFromDictionary({{"width", "wide"}, {"height", PlistDictionary{}}}), (CGSize{0, 0}));
}

// The names follow ascending bits: 2 top, 4 right, 8 bottom, 16 left, so 18 = 2 + 16 is top and
// left. Bits without a name, such as 1 and 32, add nothing, and each name carries a trailing
// space. Only 0 gives QXPositionNone.
TEST(QXGeometry, PositionNames) {
  struct Case {
    QXPosition position;
    const char* text;
  } cases[] = {
      {0, "QXPositionNone"},
      {1, "()"},
      {18, "(QXPositionTop QXPositionLeft )"},
      {30, "(QXPositionTop QXPositionRight QXPositionBottom QXPositionLeft )"},
      {8 | 32, "(QXPositionBottom )"},
  };
  for (const auto& c : cases) EXPECT_EQ(QXStringFromPosition(c.position), c.text) << c.position;
}

}  // namespace
