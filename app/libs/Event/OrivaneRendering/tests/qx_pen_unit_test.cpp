// The pen unit's timing (held taps, delayed proximity ends, the clock) on the manual main queue's
// virtual clock, and the fields of each event kind it posts.
#include "app/libs/Event/OrivaneRendering/qx_pen_unit.h"

#include <algorithm>
#include <cmath>

#include "app/libs/Event/OrivaneRendering/tests/pointer_units_fixture.h"
#include "platform/foundation/user_defaults.h"

namespace app::event_rendering {
namespace {

using namespace pointer_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the pen unit on the fixture's poster, queue and selection. Time moves only through
// advance(), so the delays can be checked to the millisecond.
class PenUnitTest : public PointerUnitFixture {
 protected:
  // Separate from SetUp so that a test can replace the unit midway. The callbacks read the members
  // when called, so hideCursor may be set after the unit is built.
  std::unique_ptr<QXPenUnit> makeUnit() {
    QXPenUnitEnvironment environment{posting(), queue, defaults, [this] { return hideCursor; },
                                     [this](bool visible) { cursor.push_back(visible ? "show" : "hide"); },
                                     [this] { return selection; }};
    auto unit = std::make_unique<QXPenUnit>(std::move(environment), sink());
    unit->setScreenSelection(selection);
    return unit;
  }
  void SetUp() override {
    PointerUnitFixture::SetUp();
    unit = makeUnit();
  }
  // Pressure is a float at offset 24. It is sent with each type, also those for which the unit
  // posts no pressure.
  void send(std::uint8_t type, float x = 10, float y = 20, float pressure = 0.5f) {
    unit->renderEvent(Record(type).at(x, y).f32(24, pressure).data());
  }

  std::shared_ptr<platform::foundation::UserDefaults> defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
  bool hideCursor = false;
  std::vector<std::string> cursor;
  // Declared last and so destroyed before the defaults and the cursor list its callbacks refer to.
  std::unique_ptr<QXPenUnit> unit;
};

// The down is at 0 and the up arrives at 10, too early, so it is kept until 30. The clock then
// runs on to 35, but the up must carry the time 30.
TEST_F(PenUnitTest, ATapsUpIsHeldUntilThirtyMillisecondsAfterItsDown) {
  send(1);
  const double down = timeOf("down");
  advance(10);
  send(3);
  // timeOf answers -1 for an event that has not been posted.
  EXPECT_EQ(timeOf("up"), -1) << "held";
  send(3);
  advance(25);
  EXPECT_DOUBLE_EQ(timeOf("up") - down, 30);
  EXPECT_THAT(posted(), ElementsAre("prox in 1", "proxmove 1", "move1", "down", "up"));
  // Index 3 is the down: the first contact posts two proximity events and a move before it.
  EXPECT_EQ(field(cgEvents()[3], cgfield::ClickState), 1);
  // The second up, sent while the first was held, was ignored.
  advance(60);
  // The 50 ms run from the posted up and not from the up record: 30 + 50 = 80, which the clock,
  // now at 95, has passed.
  EXPECT_DOUBLE_EQ(timeOf("prox out 1") - timeOf("up"), 50);
}

TEST_F(PenUnitTest, AnyOtherRecordPostsTheHeldUpFirst) {
  send(1);
  advance(10);
  send(3);
  advance(5);
  // At 15 ms the up is still held. The hover forces it out first, so both carry the same time and
  // the order of the pointer's events is kept.
  send(7);
  EXPECT_THAT(posted(), ElementsAre("prox in 1", "proxmove 1", "move1", "down", "up", "hover"));
  EXPECT_DOUBLE_EQ(timeOf("up"), timeOf("hover"));
}

TEST_F(PenUnitTest, AStrokesUpGoesAtOnceWithClickStateZeroAndOneEventNumber) {
  send(1);
  // 40 ms is past the 30 ms minimum, so the up below is posted without being held.
  advance(40);
  send(2, 15, 25);
  send(3, 15, 25);
  EXPECT_THAT(posted(), ElementsAre("prox in 1", "proxmove 1", "move1", "down", "drag", "up"));
  const auto events = cgEvents();
  // The drag makes this a stroke and not a click, so the drag and the up both carry 0.
  EXPECT_EQ(field(events[5], cgfield::ClickState), 0);
  EXPECT_EQ(field(events[4], cgfield::ClickState), 0);
  // The pen went from (10, 20) to (15, 25), a step of 5 on each axis.
  EXPECT_EQ(field(events[4], cgfield::DeltaX), 5);
  EXPECT_EQ(field(events[4], cgfield::DeltaY), 5);
  // The down, the drag and the up share one number, which ties them together as one press.
  EXPECT_EQ(field(events[3], cgfield::MouseEventNumber), field(events[4], cgfield::MouseEventNumber));
  EXPECT_EQ(field(events[3], cgfield::MouseEventNumber), field(events[5], cgfield::MouseEventNumber));
}

// Which proximity changes a down after an earlier record brings.
TEST_F(PenUnitTest, ProximityFollowsThePointer) {
  // A switch between the pen end (1) and the eraser end (3) posts the old end's exit before the
  // new entry. With the same end and its exit still pending, a down posts the entry again while a
  // hover does not; after a hover up the down comes alone.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> before;
    std::uint8_t down;
    std::uint8_t hoverFlags;
    std::vector<std::string> after;  // what the down posts
  } cases[] = {
      {"hover down soon after a pen up", {1, 2, 3}, 7, 0, {"hover"}},
      {"pen down after a hover up", {7, 9}, 1, 0, {"down"}},
      {"pen down right after a pen up", {1, 2, 3}, 1, 0, {"prox in 1", "proxmove 1", "move1", "down"}},
      {"eraser while the pen's end is pending", {1, 2, 3}, 4, 0, {"prox out 1", "move2", "prox in 3", "proxmove 3", "move1", "down"}},
      {"eraser-end hover after a pen up", {1, 2, 3}, 7, 1, {"prox out 1", "move2", "prox in 3", "proxmove 3", "hover"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh unit for each case, so proximity and pending timers do not carry over.
    unit = makeUnit();
    for (const auto type : c.before) {
      send(type);
      advance(40);
    }
    // Within the 50 ms of the pending end: the last advance was 40 ms after the up.
    poster->events.clear();
    // Byte 39 marks which end hovers: with 1 the hover enters as the eraser, pointer type 3.
    unit->renderEvent(Record(c.down).at(10, 20).f32(24, 0.5f).u8(39, c.hoverFlags).data());
    EXPECT_EQ(posted(), c.after);
    // Lets the timers of this case run out before its unit is replaced.
    advance(100);
  }
}

TEST_F(PenUnitTest, WithNoFurtherInputTheProximityEndsFiftyMillisecondsAfterTheUp) {
  send(1);
  advance(40);
  send(3);
  // One millisecond short of the limit nothing may be posted; the next step reaches 50 exactly.
  advance(49);
  EXPECT_EQ(timeOf("prox out 1"), -1);
  advance(1);
  EXPECT_DOUBLE_EQ(timeOf("prox out 1") - timeOf("up"), 50);
  // The exit is followed by a move, so it is not the last event itself.
  EXPECT_EQ(posted().back(), "move2");
}

TEST_F(PenUnitTest, DroppedRecords) {
  send(1);
  advance(40);
  // Clears the events of the down, so whatever is found from here on comes from the records below.
  poster->events.clear();
  // A drag without pressure, an unknown mapping mode and a coordinate that is not a number are
  // each dropped before anything is posted.
  send(2, 11, 21, 0);
  unit->renderEvent(Record(2).at(1, 1, 3).f32(24, 0.5f).data());
  unit->renderEvent(Record(2).at(NAN, 1).f32(24, 0.5f).data());
  EXPECT_THAT(posted(), IsEmpty());
  EXPECT_THAT(lines, ::testing::IsSupersetOf({std::string("Skip posting MouseDragged with 0 pressure"),
                                              std::string("unsupported location mapping mode: 3")}));
  const auto unsupported = [&] {
    return std::count(lines.begin(), lines.end(), std::string("unsupported location mapping mode: 3"));
  };
  for (int i = 0; i < 500; ++i) unit->renderEvent(Record(2).at(1, 1, 3).f32(24, 0.5f).data());
  EXPECT_EQ(unsupported(), 1) << "a flood of them writes no line per record";
  // x runs from 11 to 17, so neighbouring records differ and the single log line is not just a
  // matter of identical input.
  for (int i = 0; i < 500; ++i) send(2, 11 + i % 7, 21, 0);
  EXPECT_THAT(posted(), IsEmpty());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Skip posting MouseDragged with 0 pressure")), 1)
      << "nor does a flood of drags without pressure";

  // A selection without a client size maps to no point.
  auto sizeless = selection->copy();
  // The size is changed on a copy, which leaves the fixture's own selection as it was. Mode 0
  // below maps through the selection and so depends on that size.
  sizeless->setClientSize({0, 0});
  unit->setScreenSelection(sizeless);
  unit->renderEvent(Record(8).at(0.5f, 0.5f, 0).data());
  EXPECT_THAT(posted(), IsEmpty());
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("the selection maps to no finite point")));
}

TEST_F(PenUnitTest, AFinitePointFarOffTheScreenKeepsItsHundredfoldTabletPoint) {
  unit->renderEvent(Record(1).at(3e38f, -3e38f).f32(24, 0.5f).data());
  const auto events = cgEvents();
  ASSERT_EQ(events.size(), 4u);
  // A float cannot hold 3e38 times 100, as its largest value is about 3.4e38. The product must be
  // formed in double to stay finite.
  EXPECT_EQ(field(events[3], cgfield::TabletPointX), std::trunc(static_cast<double>(3e38f) * 100));
  EXPECT_EQ(field(events[3], cgfield::TabletPointY), std::trunc(static_cast<double>(-3e38f) * 100));
}

TEST_F(PenUnitTest, ClickIndicatorTwoMakesADoubleClick) {
  // Byte 36 holds the click count, which the unit puts on the down and on the move that announces
  // proximity.
  unit->renderEvent(Record(1).at(10, 20).f32(24, 0.5f).u8(36, 2).data());
  EXPECT_EQ(field(cgEvents()[3], cgfield::ClickState), 2);
  EXPECT_EQ(field(cgEvents()[1], cgfield::ClickState), 2) << "the moved-in-proximity carries the click count";
}

TEST_F(PenUnitTest, FieldsOfEachEventKind) {
  hideCursor = true;
  const float radians = 0.5f;
  // Offset 20 holds the rotation in radians, 24 the pressure, 28 and 32 the two tilts.
  unit->renderEvent(Record(1).at(12.75f, 34.5f).f32(20, radians).f32(24, 0.25f).f32(28, 0.3f).f32(32, -0.2f).data());
  advance(40);
  send(3, 12.75f, 34.5f);
  const auto events = cgEvents();
  ASSERT_EQ(events.size(), 5u);
  const auto& proximity = events[0];
  EXPECT_EQ(proximity.kind, cg::MouseEventKind::TabletProximity);
  // Fields are compared as doubles. The largest value here is below 2 to the power of 53, so it is
  // represented exactly.
  for (const auto& [number, value] : std::vector<std::pair<std::uint32_t, double>>{
           {7, 0}, {36, 0x7FFFFFFF}, {38, 1}, {37, 1}, {32, 1}, {34, 578843249}, {35, 4582773633348209.0},
           {28, 45750640}, {29, 45750641}, {45, 1}})
    EXPECT_EQ(field(proximity, number), value) << "proximity field " << number;
  EXPECT_EQ(field(events[1], cgfield::Subtype), 2);
  EXPECT_EQ(field(events[1], cgfield::VendorID), 45750640);

  const auto& down = events[3];
  EXPECT_EQ(down.x, 12.75);
  EXPECT_EQ(down.y, 34.5);
  EXPECT_EQ(field(down, cgfield::Subtype), 1);
  // Tablet points are the location times 100: 12.75 gives 1275 and 34.5 gives 3450.
  EXPECT_EQ(field(down, cgfield::TabletPointX), 1275);
  EXPECT_EQ(field(down, cgfield::TabletPointY), 3450);
  EXPECT_EQ(field(down, cgfield::Pressure), 0.25);
  EXPECT_EQ(field(down, cgfield::TabletPointPressure), 0.25);
  EXPECT_EQ(field(down, cgfield::TabletPointButtons), 1);
  // The record holds floats, so the values are compared as floats; widened to double, 0.3f is not
  // 0.3.
  EXPECT_FLOAT_EQ(static_cast<float>(field(down, cgfield::TiltX)), 0.3f);
  EXPECT_FLOAT_EQ(static_cast<float>(field(down, cgfield::TiltY)), -0.2f);
  // Radians become degrees and are shifted by 180: 0.5 gives about 28.65 + 180 = 208.65.
  EXPECT_FLOAT_EQ(static_cast<float>(field(down, cgfield::Rotation)), static_cast<float>(radians * 57.29577951308232 + 180));
  EXPECT_EQ(field(down, cgfield::SourceState), 1);

  const auto& up = events[4];
  EXPECT_EQ(field(up, cgfield::TabletPointButtons), 0);
  EXPECT_EQ(field(up, cgfield::TabletPointZ), 100);
  // field answers -1 when the event does not have the field, which is different from a pressure of
  // 0.
  EXPECT_EQ(field(up, cgfield::Pressure), -1) << "an up carries no pressure";
  // The cursor is hidden and shown once each over the whole press, because hideCursor was set
  // before the down.
  EXPECT_THAT(cursor, ElementsAre("hide", "show"));

  poster->events.clear();
  unit->renderEvent(Record(8).at(20, 40).f32(28, 0.5f).data());
  const auto hover = cgEvents().at(0);
  EXPECT_EQ(hover.kind, cg::MouseEventKind::MouseMoved);
  EXPECT_EQ(field(hover, cgfield::Subtype), 1);
  EXPECT_EQ(field(hover, cgfield::TabletPointPressure), 0);
  // The distance from 12.75 to 20 is 7.25, yet 8 is expected; that fits a difference of whole
  // parts, 20 - 12.
  EXPECT_EQ(field(hover, cgfield::DeltaX), 8);
  EXPECT_EQ(field(hover, cgfield::TiltX), 0.5);
}

TEST_F(PenUnitTest, MappingModes) {
  // The expected point comes from the selection itself, so the test holds for whatever display the
  // fixture sets up.
  const auto normalized = selection->displayEventPointFromNormalizedPoint({1, -1});
  const auto bounds = selection->displayEventBounds();
  // Modes 0 and 1 take normalised coordinates, and the first row shows mode 0 clamping them. In
  // mode 2, (1, 1) is the right edge at the smallest y of the display. Mode 5 passes the point
  // through unchanged.
  struct Case {
    std::uint8_t mode;
    float x, y;
    CGPoint expected;
  } cases[] = {
      {0, 3, -2, normalized},  // clamped to (1, -1)
      {1, 1, -1, normalized},
      {2, 1, 1, {bounds.origin.x + bounds.size.width, bounds.origin.y}},
      {5, 321, 123, {321, 123}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    poster->events.clear();
    // A hover move posts a single event with no proximity events around it, so index 0 is the
    // mapped point.
    unit->renderEvent(Record(8).at(c.x, c.y, c.mode).data());
    const auto events = cgEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(events[0].x, c.expected.x, 1e-9);
    EXPECT_NEAR(events[0].y, c.expected.y, 1e-9);
  }
}

// Runs a callback at the moment it is told, so a test can capture the state of that instant.
class RecordingDelegate final : public QXPenUnitDelegate {
 public:
  explicit RecordingDelegate(std::function<void()> told) : told_(std::move(told)) {}
  void penUnitRenderingDownEvent() override { told_(); }

 private:
  std::function<void()> told_;
};

TEST_F(PenUnitTest, TheDelegateHearsOfEachDownBeforeAnyPost) {
  std::vector<std::size_t> postsWhenTold;
  // Notes how many events were posted when the delegate was told; 0 means it heard of the down
  // before the first post.
  auto delegate = std::make_shared<RecordingDelegate>([&] { postsWhenTold.push_back(poster->events.size()); });
  unit->setDelegate(delegate);
  send(4);
  advance(40);
  send(6);
  send(8);
  // One entry, although three records were sent: the later types 6 and 8 do not tell the delegate.
  EXPECT_THAT(postsWhenTold, ElementsAre(0u));
}

TEST_F(PenUnitTest, TheClockPostsOneRecordPerTick) {
  // At 120 per second a tick comes every 8.33 ms, so five records need about 41.7 ms and fit into
  // the 50 ms advanced below.
  unit->setClockRate(120);
  for (int i = 0; i < 5; ++i) send(8, 10.0f + static_cast<float>(i), 20);
  EXPECT_THAT(posted(), IsEmpty());
  EXPECT_EQ(unit->bufferedEventCount(), 5u);
  advance(50);
  ASSERT_THAT(posted(), ElementsAre("hover", "hover", "hover", "hover", "hover"));
  for (int i = 0; i < 5; ++i) {
    // The first record also waits a full tick, hence i + 1. The x values 10 to 14 then show that
    // records leave in the order they came.
    EXPECT_NEAR(poster->events[static_cast<std::size_t>(i)].ms, 1000.0 / 120 * (i + 1), 0.01);
    EXPECT_EQ(std::get<cg::PostedCGEvent>(poster->events[static_cast<std::size_t>(i)].event).x, 10 + i);
  }
  // A new rate drops what is still buffered.
  send(8);
  unit->setClockRate(0);
  advance(50);
  EXPECT_EQ(posted().size(), 5u);
  send(8);
  EXPECT_EQ(posted().size(), 6u) << "without a clock records render at once";
}

TEST_F(PenUnitTest, TheTwoUserDefaults) {
  // This key wins over the requested rate: the clock stays at 0 and records would render at once.
  defaults->setBool(true, QXPenUnit::kDisablePenRateControlKey);
  unit->setClockRate(120);
  EXPECT_EQ(unit->clockRate(), 0);
  EXPECT_THAT(lines, ::testing::Contains("Pen rate control disabled from user defaults"));

  // Switched off again so that the override below can take effect.
  defaults->setBool(false, QXPenUnit::kDisablePenRateControlKey);
  defaults->setInteger(60, QXPenUnit::kPenClockRateOverrideKey);
  unit->setClockRate(120);
  EXPECT_EQ(unit->clockRate(), 60);
  EXPECT_THAT(lines, ::testing::Contains("Overriding pen clock rate from user defaults: 60"));
  send(8);
  // The override of 60 makes a tick 16.67 ms long. Half of that, one tick at the requested 120,
  // must post nothing; the second half reaches the tick.
  advance(1000.0 / 120);
  EXPECT_THAT(posted(), IsEmpty());
  advance(1000.0 / 120);
  EXPECT_THAT(posted(), ElementsAre("hover"));
}

}  // namespace
}  // namespace app::event_rendering
