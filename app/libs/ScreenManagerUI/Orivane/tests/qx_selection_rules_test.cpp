/*
 * Checks the geometry behind a resizable screen region with plain numbers and no window: resizing
 * and moving the frame, the mask, knobs and moving dashes around it, and the toolbar's place and
 * contents. Coordinates have their origin at the bottom left, so a larger y is higher on the
 * screen. The functions are called with literal inputs and compared with exact results, and the
 * tests share nothing but constants, so they can run in any order. Many cases come in pairs on
 * either side of a limit, so a changed threshold or rounding step shows up as one named failure.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_rules.h"

#include <gtest/gtest.h>

#include "framework/Foundation/qx_geometry.h"

namespace app::screen_manager_ui {
namespace {

using framework::foundation::QXCeilRect;
using framework::foundation::QXStringFromRect;

// The right edge is at 1124 and the top edge at 818; drags of the left or bottom knobs must leave
// these where they are.
constexpr CGRect kFrame{{100, 50}, {1024, 768}};

struct ResizeCase {
  const char* name;
  QXSelectionKnob knob;
  // Distance dragged, with positive y upwards.
  CGPoint offset;
  QXResizeRules rules;
  CGRect expected;  // before the view rounds it up
};

// With proportions kept, one axis drives the other at 4:3. The top-left drag widens 1024 to 1034
// and takes the height from that, 1034 × 3/4 = 775.5, so its own vertical 10 is not used. The top
// and bottom knobs work the other way: 768 + 30 = 798 gives a width of 798 × 4/3 = 1064, and x
// stays at 100.
TEST(SelectionRules, KnobDragsFollowTheFactorTableAndKeepTheOppositeEdge) {
  const QXResizeRules free{.proportional = false};
  // A native size replaces 4:3 as the ratio: at the minimum width of 64 the height is 64 × 900 /
  // 1600 = 36, which is kept although a free drag stops at 48.
  const QXResizeRules wide{.nativeSize = {1600, 900}, .proportional = true};
  // Free sizes come back already rounded up (1029.5 to 1030, 775.2 to 776), while a height derived
  // from proportions stays fractional. At the 64 × 48 minimum the fixed edge still holds: dragging
  // the bottom-right knob far up leaves the top at 818, so y becomes 818 - 48 = 770.
  const ResizeCase cases[] = {
      {"top-left proportional", QXSelectionKnob::TopLeft, {-10, 10}, {}, {{90, 50}, {1034, 775.5}}},
      {"top up 30 widens from the height", QXSelectionKnob::Top, {0, 30}, {}, {{100, 50}, {1064, 798}}},
      {"bottom down 30 keeps the top edge", QXSelectionKnob::Bottom, {0, -30}, {}, {{100, 20}, {1064, 798}}},
      {"top-right free", QXSelectionKnob::TopRight, {5.5, 7.2}, free, {{100, 50}, {1030, 776}}},
      {"bottom-left free", QXSelectionKnob::BottomLeft, {-4, -6}, free, {{96, 44}, {1028, 774}}},
      {"bottom-right free", QXSelectionKnob::BottomRight, {4, 6}, free, {{100, 56}, {1028, 762}}},
      {"left free", QXSelectionKnob::Left, {20, 9}, free, {{120, 50}, {1004, 768}}},
      {"right proportional, height unrounded", QXSelectionKnob::Right, {1, 0}, {}, {{100, 50}, {1025, 768.75}}},
      {"minimum without proportions", QXSelectionKnob::BottomRight, {-5000, 5000}, free, {{100, 770}, {64, 48}}},
      {"minimum width, derived height below its minimum", QXSelectionKnob::Right, {-5000, 0}, wide,
       {{100, 50}, {64, 36}}},
  };
  for (const auto& c : cases) {
    const CGRect got = QXResizedFrame(c.knob, kFrame, c.offset, c.rules);
    EXPECT_EQ(got, c.expected) << c.name << ": " << QXStringFromRect(got);
  }
  // The first case as stored: every component rounded up.
  EXPECT_EQ(QXCeilRect(QXResizedFrame(QXSelectionKnob::TopLeft, kFrame, {-10, 10}, {})), (CGRect{{90, 50}, {1034, 776}}));
  EXPECT_EQ(QXMovedFrame(kFrame, {-7, 3}), (CGRect{{93, 53}, {1024, 768}}));
}

TEST(SelectionRules, MaskKnobsAndAntsSurroundTheRegion) {
  const CGRect bounds{{0, 0}, {1920, 1080}};
  const CGRect s{{100, 200}, {640, 480}};
  // The region's top edge is 200 + 480 = 680, leaving 1080 - 680 = 400 above it; its right edge is
  // 740, leaving 1920 - 740 = 1180 beside it.
  const QXMaskRects mask = QXMaskRectsFor(bounds, s);
  EXPECT_EQ(mask.bottom, (CGRect{{0, 0}, {1920, 200}}));
  EXPECT_EQ(mask.top, (CGRect{{0, 680}, {1920, 400}}));
  // The side strips run the full height, so they overlap the top and bottom strips at the corners;
  // whatever draws them must not blend a corner twice if the mask is to look even.
  EXPECT_EQ(mask.left, (CGRect{{0, 0}, {100, 1080}}));
  EXPECT_EQ(mask.right, (CGRect{{740, 0}, {1180, 1080}}));
  EXPECT_DOUBLE_EQ(QXMaskOpacity(0.5), 0.35);

  // Each 24-point knob is centred one point outside the region's edge: the top-left origin (87,
  // 669) plus 12 gives (99, 681), beside the corner (100, 680).
  const std::pair<QXSelectionKnob, CGPoint> knobs[] = {
      {QXSelectionKnob::TopLeft, {87, 669}},    {QXSelectionKnob::TopRight, {729, 669}},
      {QXSelectionKnob::BottomLeft, {87, 187}}, {QXSelectionKnob::BottomRight, {729, 187}},
      {QXSelectionKnob::Top, {408, 669}},       {QXSelectionKnob::Bottom, {408, 187}},
      {QXSelectionKnob::Left, {87, 428}},       {QXSelectionKnob::Right, {729, 428}},
  };
  for (const auto& [knob, origin] : knobs) {
    EXPECT_EQ(QXKnobFrame(knob, s), (CGRect{origin, {24, 24}})) << int(knob);
  }
  // Half-point centres round the origin up.
  EXPECT_EQ(QXKnobFrame(QXSelectionKnob::Top, {{0, 0}, {101, 50}}).origin, (CGPoint{39, 39}));

  const CGRect horizontal{{0, 0}, {100, 21}};
  const CGRect vertical{{0, 0}, {21, 100}};
  EXPECT_EQ(QXAntsViewFrame(QXAntsDirection::Top, s, horizontal), (CGRect{{100, 670}, {640, 21}}));
  EXPECT_EQ(QXAntsViewFrame(QXAntsDirection::Bottom, s, horizontal), (CGRect{{100, 189}, {640, 21}}));
  EXPECT_EQ(QXAntsViewFrame(QXAntsDirection::Left, s, vertical), (CGRect{{89, 200}, {21, 480}}));
  EXPECT_EQ(QXAntsViewFrame(QXAntsDirection::Right, s, vertical), (CGRect{{730, 200}, {21, 480}}));
  // The drawn line, 10 points into each view, is just outside the region: y 680, 199; x 99, 740.
  EXPECT_EQ(QXAntsLineRect(QXAntsDirection::Top, {640, 21}), (CGRect{{0, 10}, {640, 1}}));
  EXPECT_EQ(QXAntsLineRect(QXAntsDirection::Left, {21, 480}), (CGRect{{10, 0}, {1, 480}}));
  // The layer reaches 32 points past both ends of the line, 640 + 64 = 704, so shifting it for the
  // animation does not uncover an end.
  EXPECT_EQ(QXAntsLayerFrame(QXAntsDirection::Bottom, {640, 21}), (CGRect{{-32, 0}, {704, 2}}));
  EXPECT_EQ(QXAntsLayerFrame(QXAntsDirection::Right, {21, 480}), (CGRect{{0, -32}, {2, 544}}));
}

// Dashes move right along the top, down the right side, left along the bottom and up the left
// side. Offsets start at -32, the layer's resting origin, and stay between -39 and -25, within the
// layer's spare length.
TEST(SelectionRules, AntsRunClockwiseInAnEightPointCycle) {
  // Nine ticks: the ninth comes back to the first offset.
  const double top[] = {-32, -31, -30, -29, -28, -27, -26, -25, -32};
  for (long tick = 0; tick < 9; ++tick) {
    // Steps taken in the current cycle, 0 to 7 and then 0 again; the sign given to it below sets
    // the direction on each side.
    const double k = top[tick] + 32;
    EXPECT_EQ(QXAntsLayerOffset(QXAntsDirection::Top, tick), (CGPoint{top[tick], 0})) << tick;
    EXPECT_EQ(QXAntsLayerOffset(QXAntsDirection::Right, tick), (CGPoint{0, -32 - k})) << tick;
    EXPECT_EQ(QXAntsLayerOffset(QXAntsDirection::Bottom, tick), (CGPoint{-32 - k, 0})) << tick;
    EXPECT_EQ(QXAntsLayerOffset(QXAntsDirection::Left, tick), (CGPoint{0, k - 32})) << tick;
  }
}

struct PlacementCase {
  const char* name;
  CGRect selection;
  QXToolbarPosition expected;
};

TEST(SelectionRules, ToolbarPlacementWidthAndBand) {
  const CGRect bounds{{0, 0}, {1920, 1080}};
  // Room above is 1080 minus the region's top edge: 528 + 500 leaves 52, just enough for Above.
  // With less, a region both wide and tall enough takes the toolbar inside, and 348 wide or 52
  // tall is still too small for that. A top edge beyond the screen gives Inside even at 300 wide,
  // so that check comes ahead of the size limits.
  const PlacementCase cases[] = {
      {"top beyond the screen", {{100, 700}, {300, 400}}, QXToolbarPosition::Inside},
      {"room of 52 above", {{100, 528}, {300, 500}}, QXToolbarPosition::Above},
      {"room of 51, tall and wide", {{100, 529}, {349, 500}}, QXToolbarPosition::Inside},
      {"room of 51, 348 wide", {{100, 529}, {348, 500}}, QXToolbarPosition::Below},
      {"room of 51, 52 tall", {{100, 977}, {500, 52}}, QXToolbarPosition::Below},
      {"300 wide at the top", {{100, 580}, {300, 500}}, QXToolbarPosition::Below},
  };
  for (const auto& c : cases) EXPECT_EQ(QXToolbarPositionFor(bounds, c.selection), c.expected) << c.name;

  // The bar is 24 wider than the region but at least 400: 200 + 24 falls short and becomes 400,
  // while 500 + 24 = 524 stands.
  EXPECT_EQ(QXToolbarWidth({{0, 0}, {200, 100}}), 400);
  EXPECT_EQ(QXToolbarWidth({{0, 0}, {676, 100}}), 700);
  EXPECT_EQ(QXToolbarWidth({{0, 0}, {500, 100}}), 524);

  const CGRect s{{101, 200}, {500, 400}};
  const auto above = QXLayoutToolbar(bounds, s, QXToolbarPosition::Above);
  // Centred on the region: 101 + 250 - 262 = 89, resting on the top edge at 600. The host is inset
  // by 12 on each side, which leaves 500 × 38.
  EXPECT_EQ(above.bar, (CGRect{{89, 600}, {524, 62}}));
  EXPECT_EQ(above.host, (CGRect{{12, 12}, {500, 38}}));
  EXPECT_FALSE(above.bandShown);
  const auto below = QXLayoutToolbar(bounds, s, QXToolbarPosition::Below);
  EXPECT_EQ(below.bar, (CGRect{{89, 138}, {524, 62}}));
  const auto inside = QXLayoutToolbar(bounds, s, QXToolbarPosition::Inside);
  // Inside, the bar is 12 in from each side of the region and hangs from its top edge, 600 - 62 =
  // 538. The band behind it spans the whole region width and is 2 points taller.
  EXPECT_EQ(inside.bar, (CGRect{{113, 538}, {476, 62}}));
  EXPECT_TRUE(inside.bandShown);
  EXPECT_EQ(inside.band, (CGRect{{101, 536}, {500, 64}}));
  // Kept on the screen: a region at the bottom-left corner puts a bar below it at 0, 0.
  const auto clamped = QXLayoutToolbar(bounds, {{-50, 10}, {200, 100}}, QXToolbarPosition::Below);
  EXPECT_EQ(clamped.bar.origin, (CGPoint{0, 0}));
  const auto top = QXLayoutToolbar(bounds, {{1800, 1000}, {200, 100}}, QXToolbarPosition::Inside);
  // The region reaches past the screen, so the bar is pushed back: 1080 - 62 = 1018 vertically,
  // and x 1568 leaves 352 points up to the right edge at 1920. The band is held the same way, 1080
  // - 64 = 1016.
  EXPECT_EQ(top.bar.origin, (CGPoint{1568, 1018}));
  EXPECT_EQ(top.band.origin.y, 1016);
}

TEST(SelectionRules, ToolbarControlsHideBelowTheirWidths) {
  // Limits are inclusive: the third flag turns on at 415, the fourth at 450 and the first two
  // together at 520.
  const std::pair<double, QXToolbarVisibility> cases[] = {
      {519, {false, false, true, true}}, {520, {true, true, true, true}},  {449, {false, false, true, false}},
      {450, {false, false, true, true}}, {414, {false, false, false, false}}, {415, {false, false, true, false}},
  };
  for (const auto& [width, visibility] : cases) EXPECT_EQ(QXToolbarVisibilityForWidth(width), visibility) << width;
}

}  // namespace
}  // namespace app::screen_manager_ui
