/*
 * Checks what the render units share: mouse event numbers and click counts kept per source and
 * button, modifier flags read from key records, and the clamping and rounding of points. The
 * number and click calls are static and their state outlives a test, so expectations compare with
 * numbers taken in the same test instead of fixed ones. Units built here get a null selection, and
 * where their log matters a lambda collects its lines. Screens and the pointer come from
 * callbacks, which lets a table of cases place them freely.
 */
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_render_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

namespace app::event_rendering {
namespace {

using Unit = QXOrivaneEventRenderUnit;

// A down takes a new number from the shared counter; drags and the up look that number up again.
// The click state is a separate call that remembers whether a drag came since the down.
TEST(QXOrivaneEventRenderUnit, DownDragsAndUpShareOneNumberAndADraggedUpIsNoClick) {
  const auto down = Unit::mouseEventNumberForCGEventType(kCGEventLeftMouseDown, 1, 0);
  EXPECT_GE(down, 1);
  EXPECT_EQ(Unit::clickStateForCGEventType(kCGEventLeftMouseDown, 1, 0, 1), 1);
  // Two rounds, because a single one would not show that a repeated drag leaves the number alone.
  // The drags still answer the count they are given.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Unit::mouseEventNumberForCGEventType(kCGEventLeftMouseDragged, 1, 0), down);
    EXPECT_EQ(Unit::clickStateForCGEventType(kCGEventLeftMouseDragged, 1, 0, 1), 1);
  }
  EXPECT_EQ(Unit::mouseEventNumberForCGEventType(kCGEventLeftMouseUp, 1, 0), down);
  // The passed count is 1, but the drags since the down turn the answer into 0.
  EXPECT_EQ(Unit::clickStateForCGEventType(kCGEventLeftMouseUp, 1, 0, 1), 0);

  // A plain click keeps its count, and the next down takes a new number.
  const auto next = Unit::mouseEventNumberForCGEventType(kCGEventLeftMouseDown, 1, 0);
  EXPECT_GT(next, down);
  // Called for its effect on the shared click state: this press has no drag after it, so the up
  // below answers the 2 it is given.
  Unit::clickStateForCGEventType(kCGEventLeftMouseDown, 1, 0, 2);
  EXPECT_EQ(Unit::clickStateForCGEventType(kCGEventLeftMouseUp, 1, 0, 2), 2);
  Unit::mouseEventNumberForCGEventType(kCGEventLeftMouseUp, 1, 0);
  EXPECT_EQ(Unit::currentMouseEventNumber(), next);
}

TEST(QXOrivaneEventRenderUnit, ButtonsAboveThirtyOneShareTheLastCellAndSourcesAreApart) {
  // Button 40 lies past the last cell, so its number is stored in the cell of button 31 and can be
  // read back through either.
  const auto forty = Unit::beginMouseEventNumberForSource(0, 40);
  EXPECT_EQ(Unit::mouseEventNumberForSource(0, 31), forty);
  // Taken later from the same counter but stored under source 1, so source 0 must still read its
  // own number.
  const auto tablet = Unit::beginMouseEventNumberForSource(1, 31);
  EXPECT_EQ(Unit::mouseEventNumberForSource(0, 40), forty);
  // Ending answers the number held and empties the cell. As 31 and 40 share it, the next end for
  // 40 finds nothing there.
  EXPECT_EQ(Unit::endMouseEventNumberForSource(0, 31), forty);
  // An emptied cell answers the process's latest number.
  EXPECT_EQ(Unit::endMouseEventNumberForSource(0, 40), tablet);
  EXPECT_EQ(Unit::endMouseEventNumberForSource(1, 31), tablet);
}

// Both threads use button 5 but different sources, so they share the counter and not a cell.
TEST(QXOrivaneEventRenderUnit, ThreadsGetDistinctRisingNumbers) {
  constexpr int kEach = 2000;
  std::vector<std::int64_t> a, b;
  const auto take = [](std::vector<std::int64_t>& out, std::uint32_t source) {
    // No end is called between the begins: each one has to take a new number even while the cell
    // still holds the last.
    for (int i = 0; i < kEach; ++i) out.push_back(Unit::beginMouseEventNumberForSource(source, 5));
  };
  // Each thread fills its own vector, so the vectors need no lock; the joins must come before they
  // are read.
  std::thread first(take, std::ref(a), 0u), second(take, std::ref(b), 1u);
  first.join();
  second.join();
  // is_sorted accepts equal neighbours, so adjacent_find is needed as well to prove the numbers
  // strictly rising.
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()) && std::adjacent_find(a.begin(), a.end()) == a.end());
  EXPECT_TRUE(std::is_sorted(b.begin(), b.end()) && std::adjacent_find(b.begin(), b.end()) == b.end());
  std::vector<std::int64_t> all(a);
  all.insert(all.end(), b.begin(), b.end());
  // Sorting brings a number handed to both threads side by side, where adjacent_find sees it.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(QXOrivaneEventRenderUnit, ModifierFlagsOfKeyRecords) {
  const struct {
    std::uint8_t type;
    std::uint16_t macKey;
    std::uint32_t flag;
  } cases[] = {
      {44, 56, 0x20000},   // left shift
      {45, 60, 0x20000},   // right shift
      {44, 57, 0x10000},   // caps lock
      {44, 59, 0x40000},   // control
      {44, 58, 0x80000},   // option
      {45, 55, 0x100000},  // command
      {44, 0, 0},          // "a"
      {1, 56, 0},          // not a key record
  };
  for (const auto& c : cases) {
    QXEventStruct r{};
    r[4] = c.type;
    // The key codes used here fit in one byte; the rest of the record stays zero.
    r[12] = static_cast<std::uint8_t>(c.macKey);
    EXPECT_EQ(Unit::convertEventModifierKeys(r.data()), c.flag) << int(c.type) << " " << c.macKey;
  }
}

// Screens are 1000 high with their top at 0. The two built below meet at x 1920 and together span
// 0 to 3200.
platform::coregraphics::NSScreen screen(std::uint32_t id, double x, double width) {
  platform::coregraphics::NSScreen s;
  s.displayID = id;
  s.bounds = {x, 0, width, 1000};
  return s;
}

TEST(QXOrivaneEventRenderUnit, ClampKeepsPointsOnTheScreens) {
  const std::vector screens{screen(1, 0, 1920), screen(2, 1920, 1280)};
  // The mouse picks the current screen and the point is what gets constrained. With the mouse at x
  // 2000 the second screen is current, so (4000, -5) is pulled to its right edge 1920 + 1280 =
  // 3200 and to y 0.
  const struct {
    std::pair<double, double> mouse, point, result;
    std::uint32_t screenAfter;
  } cases[] = {
      {{10, 10}, {500, 500}, {500, 500}, 1},
      {{10, 10}, {2500, 400}, {2500, 400}, 2},     // onto the other screen
      {{10, 10}, {-40, 1200}, {0, 1000}, 1},       // outside all: into the current one
      {{2000, 10}, {4000, -5}, {3200, 0}, 2},      // beyond the right edge
      {{-99, -99}, {-10, 10}, {0, 10}, 1},         // pointer on no screen: the main one
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    Unit unit(nullptr, {}, [&](auto, auto, int, const std::string& m) { lines.push_back(m); });
    // The callbacks answer the list of screens, the main screen and the pointer's position, in
    // that order.
    unit.setScreens({[&] { return screens; }, [&] { return std::optional(screens[0]); }, [&] { return c.mouse; }});
    EXPECT_EQ(unit.constrainLocation(c.point), c.result);
    ASSERT_TRUE(unit.currentScreen());
    EXPECT_EQ(unit.currentScreen()->displayID, c.screenAfter);
    // A line is logged just for the case whose pointer lies on no screen, where the unit falls
    // back to the main one.
    EXPECT_EQ(lines.size(), c.mouse.first < 0 ? 1u : 0u);
  }
}

// One clamp for every unit: the mouse, pen and region units and the gesture units read a point
// that is not a number the same way.
TEST(QXOrivaneEventRenderUnit, NormalisedPointsClampIntoTheSquareAndNotANumberReadsOne) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double in, out;
  } cases[] = {{0.25, 0.25}, {-1, -1}, {1.5, 1}, {-7, -1}, {inf, 1}, {-inf, -1}, {nan, 1}, {-nan, 1}};
  for (const auto& c : cases) EXPECT_EQ(QXClampedNormalizedCoordinate(c.in), c.out) << c.in;

  QXEventStruct record{};
  // Floats are copied bytewise into the record. The point is read from offsets 8 and 12 by
  // default, or from the given offset and the four bytes after it.
  const auto put = [&](std::size_t offset, float value) { std::memcpy(record.data() + offset, &value, 4); };
  put(8, std::numeric_limits<float>::quiet_NaN());
  put(12, -3);
  put(16, 0.5f);
  put(20, std::numeric_limits<float>::quiet_NaN());
  const auto first = QXClampedNormalizedPoint(record.data());
  EXPECT_EQ(std::pair(first.x, first.y), std::pair(1.0, -1.0));
  const auto second = QXClampedNormalizedPoint(record.data(), 16);
  EXPECT_EQ(std::pair(second.x, second.y), std::pair(0.5, 1.0));
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, where rounding to even would give
  // 2 and -2.
  EXPECT_EQ(QXRoundedPoint({2.5, -2.5}).x, 3);
  EXPECT_EQ(QXRoundedPoint({2.5, -2.5}).y, -3);
}

TEST(QXOrivaneEventRenderUnit, BaseTypesAndChecks) {
  std::vector<std::string> lines;
  Unit unit(nullptr, {}, [&](auto, auto, int, const std::string& m) { lines.push_back(m); });
  // An empty type list stands for a default of 255 types ending in 254; a list that is given is
  // kept as it is.
  const auto all = unit.compatibleEventTypes();
  ASSERT_EQ(all.size(), 255u);
  EXPECT_EQ(all.back(), 254);
  EXPECT_EQ(Unit(nullptr, {44}).compatibleEventTypes(), std::vector<std::uint8_t>{44});
  QXEventStruct r{};
  unit.renderEvent(r.data());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "_screenSelection is nil");
  unit.setDisabled(true);
  // The qualified call bypasses virtual dispatch and runs the base class body, which is where the
  // complaint about a disabled unit is logged.
  unit.QXEventRenderUnit::renderEvent(r.data());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("is disabled, we shouldnt get called"), std::string::npos);
}

}  // namespace
}  // namespace app::event_rendering
