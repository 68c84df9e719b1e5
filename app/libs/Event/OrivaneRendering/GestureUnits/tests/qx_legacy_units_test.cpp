/*
 * Checks the space key pan and the legacy pan, pinch and rotation units by rendering hand-made
 * records and comparing what gets posted. The space key tests send keys and mouse events to one
 * recording poster, and a follower reads that recording back as the state of the keyboard and
 * button, which closes the loop the unit waits on. The legacy tests read the recording tap of the
 * shared fixture and clear it between steps. Time moves only on the virtual clock, so the limits
 * of 100 and 80 ms can be tested to the millisecond.
 */
#include <gtest/gtest.h>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_legacy_pan_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_legacy_pinch_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_legacy_rotation_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_space_key_pan_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/tests/gesture_unit_fixture.h"

namespace app::event_rendering::testing {
namespace {

using std::chrono::milliseconds;
using LegacyUnits = GestureUnitTest;

// What the window system shows of what `poster` posted: keys and the left button follow their
// last post, unless the button is stuck.
class Follower final : public cg::KeyStateReader, public cg::MouseButtonState {
 public:
  explicit Follower(std::shared_ptr<cg::RecordingEventPoster> poster) : poster_(std::move(poster)) {}
  // Replays the whole recording on each call and lets the last event for this usage win; a key
  // that was never posted reads as up.
  bool key_pressed(std::uint16_t usage) override {
    bool down = false;
    for (const auto& e : poster_->events())
      if (const auto* h = std::get_if<cg::PostedHIDEvent>(&e); h && h->hid_usage == usage)
        down = h->type == cg::HIDEventType::KeyDown;
    return down;
  }
  std::uint32_t modifier_flags() override { return 0; }
  bool left_button_down() override {
    // A stuck button always reads as up, so a wait for the press runs out while a wait for the
    // release is met at once.
    if (stuck) return false;
    bool down = false;
    for (const auto& e : poster_->events())
      if (const auto* m = std::get_if<cg::PostedCGEvent>(&e)) {
        if (m->kind == cg::MouseEventKind::LeftMouseDown) down = true;
        if (m->kind == cg::MouseEventKind::LeftMouseUp) down = false;
      }
    return down;
  }
  bool stuck = false;

 private:
  std::shared_ptr<cg::RecordingEventPoster> poster_;
};

// The position goes to bytes 8 and 12, the previous one to 16 and 20, all normalised. The default
// previous position is the screen's centre, (500, 500).
QXEventStruct panRecord(std::uint8_t type, float x, float y, float px = 0, float py = 0) {
  return gestureRecord(type, {x, y, px, py});
}

class SpaceKeyPan : public LegacyUnits {
 protected:
  void SetUp() override {
    LegacyUnits::SetUp();
    follower_ = std::make_shared<Follower>(recording_);
    key_ = std::make_unique<QXMacEventKey>(recording_, follower_, environment().stepper, nullptr, log_.sink());
    auto e = environment();
    // Replaces the fixture's tap with one that posts to the same recording as the key, so that the
    // order of key and mouse events can be compared.
    e.tap = std::make_shared<QXGesturePosterTap>(recording_, log_.sink());
    // A plain pointer: key_ must live as long as the unit uses it. It is declared before unit_ and
    // so is destroyed after it.
    e.key = key_.get();
    e.buttons = follower_;
    unit_ = std::make_shared<QXSpaceKeyPanUnit>(e);
    unit_->setScreenSelection(selection_);
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : recording_->events()) {
      if (const auto* h = std::get_if<cg::PostedHIDEvent>(&e))
        out.push_back((h->type == cg::HIDEventType::KeyDown ? "key down " : "key up ") + std::to_string(h->hid_usage));
      if (const auto* m = std::get_if<cg::PostedCGEvent>(&e)) out.push_back("mouse " + std::to_string(int(m->kind)));
    }
    return out;
  }

  std::shared_ptr<cg::RecordingEventPoster> recording_ = std::make_shared<cg::RecordingEventPoster>();
  std::shared_ptr<Follower> follower_;
  std::unique_ptr<QXMacEventKey> key_;
  std::shared_ptr<QXSpaceKeyPanUnit> unit_;
};

TEST_F(SpaceKeyPan, APanWithinATenthOfASecondPostsNothing) {
  render(*unit_, panRecord(21, 0, 0));
  queue_->advance(milliseconds(50));
  render(*unit_, panRecord(22, 0.1f, 0));
  // Brings the pan to exactly 100 ms, which does not yet count as long enough. As no begin was
  // sent, the end record has nothing to release and posts nothing either.
  queue_->advance(milliseconds(50));
  render(*unit_, panRecord(22, 0.2f, 0));
  render(*unit_, panRecord(23, 0.2f, 0));
  EXPECT_TRUE(recording_->events().empty());
}

TEST_F(SpaceKeyPan, HoldsTheSpaceBarAroundALeftButtonDrag) {
  render(*unit_, panRecord(21, 0, 0));
  // One millisecond past the limit, so the next moved record sends the begin.
  queue_->advance(milliseconds(101));
  render(*unit_, panRecord(22, 0.1f, 0));  // the begin, nothing more
  render(*unit_, panRecord(22, 0.2f, 0));
  render(*unit_, panRecord(23, 0.2f, 0));
  // Space is HID usage 44; mouse kinds 1 down, 6 dragged, 2 up.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"key down 44", "mouse 1", "mouse 6", "mouse 2", "key up 44"}));
  // A copy: events() returns a snapshot that ends with this statement.
  const auto down = std::get<cg::PostedCGEvent>(recording_->events()[1]);
  // The press is at the record that sent the begin, not where the pan started: x is 500 + 500 ×
  // 0.1 = 550. The tolerance is there because 0.1f is not exact.
  EXPECT_NEAR(down.x, 550, 1e-3);
  EXPECT_NEAR(down.y, 500, 1e-3);
  EXPECT_FALSE(unit_->beginSent());
  EXPECT_EQ(log_.countStarting("The left mouse button did not go"), 0u);
}

TEST_F(SpaceKeyPan, AButtonThatNeverShowsEndsTheWaitAt80Milliseconds) {
  follower_->stuck = true;
  render(*unit_, panRecord(21, 0, 0));
  queue_->advance(milliseconds(101));
  const auto before = queue_->clock()->now();
  render(*unit_, panRecord(22, 0.1f, 0));
  const auto waited = queue_->clock()->now() - before;
  // The wait checks in steps and may run a little past its limit, hence a range and not an exact
  // value.
  EXPECT_GE(waited, milliseconds(80));
  EXPECT_LT(waited, milliseconds(90));  // the key's own wait is short: the key shows at once
  EXPECT_EQ(log_.count("The left mouse button did not go down within 80 ms; going on"), 1u);
  // The pan counts as begun although the button never showed, so later records still drag and
  // release.
  EXPECT_TRUE(unit_->beginSent());
}

// Each difference is floored, not rounded or cut toward zero, and the vertical one comes first in
// the scroll: (0.7, -0.2) gives 0 across and -1 down, and -2.5 gives -3. When both floor to 0, as
// with (0.4, 0.3), nothing is posted.
TEST_F(LegacyUnits, LegacyPanScrollsByTheFlooredDifference) {
  auto unit = make<QXLegacyPanUnit>();
  EXPECT_EQ(unit->compatibleEventTypes(), (std::vector<std::uint8_t>{21, 22}));  // no end record
  struct Case {
    double dx, dy;  // display points from the previous location
    std::vector<cg::TrackpadScroll> posted;
  } cases[] = {
      {0.7, -0.2, {{-1, 0, 0, 0}}},
      {0.4, 0.3, {}},
      {-2.5, 12, {{12, -3, 0, 0}}},
  };
  for (const auto& c : cases) {
    tap_->posted.clear();
    // The vertical distance is negated because normalised y points up while display y points down.
    render(*unit, panRecord(22, norm(c.dx), -norm(c.dy), 0, 0));
    EXPECT_EQ(tap_->scrolls(), c.posted) << c.dx << ", " << c.dy;
  }
  // The begin record moves the pointer: normalised (1, 1) is the top right corner, (1000, 0).
  render(*unit, panRecord(21, 1, 1));
  const auto& moved = std::get<cg::PostedCGEvent>(tap_->posted.back());
  EXPECT_EQ(std::pair(moved.x, moved.y), std::pair(1000.0, 0.0));
}

TEST_F(LegacyUnits, AFloodOfRecordsNamesAFewOfThem) {
  auto unit = make<QXLegacyPanUnit>();
  render(*unit, panRecord(22, 0, 0));
  const auto named = log_.lines.size();
  EXPECT_GE(named, 1U) << "the first record is named";
  // The distance changes from record to record, so the limit on log lines does not rest on the
  // records being identical.
  for (int i = 0; i < 500; ++i) render(*unit, panRecord(22, norm(i % 7), 0, 0, 0));
  EXPECT_LE(log_.lines.size(), named + 1) << "no line per record";
}

TEST_F(LegacyUnits, LegacyPinchStepsPerPercentUnderTheHeldCursor) {
  auto cursor = std::make_shared<cg::CountingCursorVisibility>();
  auto e = environment();
  e.cursor = cursor;
  QXLegacyPinchUnit unit(e);
  unit.setScreenSelection(selection_);
  unit.setTuning({.multiplier = 3});
  // Touches 200 points apart, then growing by 0.5 % a record, then by 2 %, then shrinking by 2 %.
  const auto pinch = [&](std::uint8_t type, double distance) {
    // One touch stays at the centre and the other moves along x, so the distance between them is
    // the given number of points: 200 is 0.4 normalised.
    unit.renderEvent(gestureRecord(type, {0, 0, norm(distance), 0}).data());
  };
  pinch(24, 200);
  EXPECT_EQ(cursor->hidden(), 1);
  tap_->posted.clear();
  for (double d : {201.0, 202.0, 206.0, 201.9}) pinch(25, d);
  std::vector<std::int32_t> wheels;
  for (const auto& s : tap_->scrolls()) {
    wheels.push_back(s.wheel1);
    EXPECT_TRUE(s.stepping) << "each event is one zoom step, whatever its pixels";
  }
  // The expected steps are the whole percent of change from the previous record times the
  // multiplier of 3. 200 to 201 to 202 is about 0.5 % each and gives 0, 202 to 206 is 1.98 % and
  // gives 3, and 206 to 201.9 is -1.99 % and gives -3, so the percent is cut toward zero. Steps of
  // 0 are posted too.
  EXPECT_EQ(wheels, (std::vector<std::int32_t>{0, 0, 3, -3}));
  pinch(26, 202);
  // The cursor is hidden once at the begin and shown again at the end, so the count has to return
  // to 0.
  EXPECT_EQ(cursor->hidden(), 0);
}

TEST_F(LegacyUnits, LegacyRotationStepsOnceForEachThresholdCrossing) {
  auto unit = make<QXLegacyRotationUnit>({.threshold = 10});
  unit->renderEvent(gestureRecord(48, {0, 0, 0}).data());
  tap_->posted.clear();
  std::vector<std::int32_t> steps;
  float angle = 0;
  // These are total angles, while the records carry changes: 9, 3, -15 and -8. With a threshold of
  // 10, 9 is not enough, 12 passes 10, -3 falls back below it and -11 passes -10. Turning up gives
  // wheel -1 and turning down gives 1.
  for (float target : {9.0f, 12.0f, -3.0f, -11.0f}) {
    const auto before = tap_->scrolls().size();
    unit->renderEvent(gestureRecord(49, {0, 0, target - angle}).data());
    angle = target;
    const auto scrolls = tap_->scrolls();
    // The number of scrolls tells whether this record posted one; without that check the last
    // scroll of an earlier record would be counted again.
    steps.push_back(scrolls.size() == before ? 0 : scrolls.back().wheel1);
    if (scrolls.size() != before) EXPECT_TRUE(scrolls.back().stepping);
  }
  EXPECT_EQ(steps, (std::vector<std::int32_t>{0, -1, 1, 1}));

  // A threshold of 0 turns stepping off, however large the change.
  auto never = make<QXLegacyRotationUnit>({.threshold = 0});
  tap_->posted.clear();
  for (float change : {0.0f, 5.0f, -20.0f}) never->renderEvent(gestureRecord(49, {0, 0, change}).data());
  EXPECT_TRUE(tap_->scrolls().empty());
}

}  // namespace
}  // namespace app::event_rendering::testing
