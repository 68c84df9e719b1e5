/*
 * Feeds hand-made gesture records to the pan, pinch and rotation units and compares what reaches a
 * recording tap, or a recording poster behind the X11 tap. A gesture is a begin, some moves and an
 * end: types 21 to 23 for a pan, 24 to 26 for a pinch, 48 to 50 for a rotation, while type 1 is a
 * pen touch. Time passes only through the fixture's queue, so frame timers and momentum run when a
 * test advances it. The momentum object belongs to the fixture and outlives a single unit, which
 * is why tests that loop over cases stop it first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_events.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_pan_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_pinch_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_rotation_unit.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/tests/gesture_unit_fixture.h"

namespace app::event_rendering::testing {
namespace {

using std::chrono::milliseconds;

// A pan record at a normalised point with a velocity.
QXEventStruct pan(std::uint8_t type, float x, float y, float vx = 0, float vy = 0) {
  // The record type decides what the floats mean. A pan leaves the third and fourth at zero, where
  // a pinch puts its second finger, and uses the last two for velocity, where a pinch puts its
  // scale.
  auto r = gestureRecord(type, {x, y, 0, 0, vx, vy});
  return r;
}

using TrackpadUnits = GestureUnitTest;

// Four fields open each description and two close it; the subtype picks what stands between them,
// such as 114 for subtype 5, or 118 and 119 for subtype 6. The phase and rotation given in the
// first case add no further fields.
TEST(QXTrackpadEvents, GestureDescriptionsBecomeFieldRecordsInOrder) {
  struct Case {
    QXGestureInfo info;
    std::vector<std::uint8_t> fields;  // field numbers after the empty event's records
  } cases[] = {
      {{{"gestureSubtype", 5}, {"gesturePhase", 2}, {"rotation", 3.5}}, {110, 111, 112, 132, 114, 139, 140}},
      {{{"gestureSubtype", 6}}, {110, 111, 112, 132, 118, 119, 139, 140}},
      {{{"gestureSubtype", 8}}, {110, 111, 112, 132, 113, 139, 140}},
      {{{"gestureSubtype", 16}}, {110, 111, 112, 132, 115, 139, 140}},
      {{{"gestureSubtype", 62}}, {110, 111, 112, 132, 117, 139, 140}},
      {{}, {110, 111, 112, 132, 139, 140}},  // subtype 11 when absent
  };
  const auto base = cg::serialized_empty_event(cg::kCGEventTypeGesture, 0x100);
  for (const auto& c : cases) {
    const auto bytes = QXGestureEventData(c.info);
    // Each field takes eight bytes with its number in the fourth. The size must match before the
    // loop below indexes into the bytes, so this check ends the test on a mismatch.
    ASSERT_EQ(bytes.size(), base.size() + 8 * c.fields.size());
    EXPECT_TRUE(std::equal(base.begin(), base.end(), bytes.begin()));
    for (std::size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(bytes[base.size() + 8 * i + 3], c.fields[i]);
  }
  // With no description the first field still carries a subtype: the record ends in 11, the value
  // used when none is given.
  const auto subtype = QXGestureEventData({});
  EXPECT_EQ(std::vector<std::uint8_t>(subtype.begin() + 16, subtype.begin() + 24),
            (std::vector<std::uint8_t>{0x00, 0x01, 0x40, 110, 0, 0, 0, 11}));
  const auto rotation = QXRotationChangedEvent(3.5);
  ASSERT_TRUE(rotation);
  EXPECT_EQ(rotation->rotation, 3.5f);
  EXPECT_FALSE(tl_CGEventCreateFromGesture(nullptr));
}

// Each move adds 0.4 of a point, and the sum is rounded to the nearest whole point with the
// difference carried on. The sums run 0.4, 0.8 (posts 1, carries -0.2), 0.2, 0.6 (posts 1, carries
// -0.4), 0, 0.4, 0.8 (posts 1), hence moves 2, 4 and 7. Cutting off the fraction instead would
// post at 3 and 5.
TEST_F(TrackpadUnits, APanOfFractionalStepsCarriesTheRemainder) {
  auto unit = make<QXTrackpadPanUnit>();
  render(*unit, pan(21, 0, 0));
  tap_->posted.clear();
  std::vector<int> postedOn;
  for (int k = 1; k <= 7; ++k) {
    const auto before = tap_->scrolls().size();
    // Positions are absolute, so k steps are given from the start and the unit works out the
    // change itself. Normalised y grows upwards, so a negative value moves down the screen and
    // gives a positive wheel1.
    render(*unit, pan(22, 0, -norm(0.4 * k)));
    if (tap_->scrolls().size() != before) {
      postedOn.push_back(k);
      EXPECT_EQ(tap_->scrolls().back(), (cg::TrackpadScroll{1, 0, kQXScrollPhaseChanged, 0}));
    }
  }
  EXPECT_EQ(postedOn, (std::vector<int>{2, 4, 7}));
}

// The two options touch different events. A silent begin still posts its scroll, only with phase
// 0, so the count stays at three; disabling begin and end gestures removes the gesture events and
// leaves the scroll phases alone.
TEST_F(TrackpadUnits, PanBeginAndEndEventsFollowTheTuning) {
  struct Case {
    QXRenderUnitTuning tuning;
    std::vector<std::uint32_t> gesturePhases;
    std::int64_t beganPhase;
  } cases[] = {
      {{.multiplier = 1}, {cg::kGesturePhaseBegan, cg::kGesturePhaseEnded}, kQXScrollPhaseBegan},
      {{.multiplier = 1, .silentPanBegin = true}, {cg::kGesturePhaseBegan, cg::kGesturePhaseEnded}, 0},
      {{.multiplier = 1, .disableBeginEndGestureEvents = true}, {}, kQXScrollPhaseBegan},
  };
  for (const auto& c : cases) {
    momentum_->stop();  // the last case's tail reports its end at the next record otherwise
    tap_->posted.clear();
    auto unit = make<QXTrackpadPanUnit>(c.tuning);
    render(*unit, pan(21, 0, 0));
    render(*unit, pan(22, 0, -norm(3)));
    // The end repeats the last position and carries no velocity, so it adds no distance and starts
    // no momentum tail.
    render(*unit, pan(23, 0, -norm(3)));
    std::vector<std::uint32_t> phases;
    for (const auto& g : tap_->gestures()) phases.push_back(g.phase);
    EXPECT_EQ(phases, c.gesturePhases);
    const auto scrolls = tap_->scrolls();
    ASSERT_EQ(scrolls.size(), 3u);
    EXPECT_EQ(scrolls[0].scrollPhase, c.beganPhase);
    EXPECT_EQ(scrolls[0].location, (std::pair{500.0, 500.0}));
    EXPECT_EQ(scrolls[1], (cg::TrackpadScroll{3, 0, kQXScrollPhaseChanged, 0}));
    EXPECT_EQ(scrolls[2].scrollPhase, kQXScrollPhaseEnded);
  }
}

// A tail needs enough speed: 34 points a second starts none and 36 does, so the limit lies between
// them. Disabling momentum suppresses the tail even at 600.
TEST_F(TrackpadUnits, MomentumFollowsTheFinalVelocity) {
  struct Case {
    float speed;  // display points a second
    bool disabled;
    bool tail;
  } cases[] = {{600, false, true}, {34, false, false}, {36, false, true}, {600, true, false}};
  for (const auto& c : cases) {
    momentum_->stop();
    auto unit = make<QXTrackpadPanUnit>({.multiplier = 1, .disableMomentumScrolling = c.disabled});
    render(*unit, pan(21, 0, 0));
    // The velocity field counts points per millisecond, hence the division. The end record below
    // has zero velocity, so the tail must take its speed from this last move.
    render(*unit, pan(22, 0, 0, 0, c.speed / 1000));
    tap_->posted.clear();
    render(*unit, pan(23, 0, 0));
    const auto startedAt = queue_->clock()->now();
    auto scrolls = tap_->scrolls();
    ASSERT_FALSE(scrolls.empty());
    if (!c.tail) {
      EXPECT_EQ(scrolls.size(), 1u) << c.speed;
      EXPECT_EQ(scrolls[0].scrollPhase, kQXScrollPhaseEnded);
      continue;
    }
    // The momentum begins before the scroll ends.
    ASSERT_EQ(scrolls.size(), 2u) << c.speed;
    EXPECT_EQ(scrolls[0], (cg::TrackpadScroll{0, 0, 0, kQXMomentumPhaseBegin}));
    EXPECT_EQ(scrolls[1].scrollPhase, kQXScrollPhaseEnded);
    if (c.speed != 600) continue;

    const double tau = 0.32499998807907104;
    // The speed decays by e every tau seconds, and the tail lasts until a twentieth is left: 600
    // falls to 30 after 0.325 * ln 20, about 0.974 s.
    EXPECT_NEAR(momentum_->momentumTimer().duration(), tau * std::log(20.0), 1e-6);  // 600 from a float velocity
    double endedAfter = -1;
    // Steps of a sixtieth of a second, at most three seconds of them, so a tail that never ends
    // fails the check below instead of looping forever. A negative endedAfter means no end has
    // been seen yet.
    for (int frame = 0; frame < 180 && endedAfter < 0; ++frame) {
      queue_->advance(std::chrono::nanoseconds(1'000'000'000 / 60));
      const auto now = tap_->scrolls();
      if (now.back().momentumPhase == kQXMomentumPhaseEnd)
        endedAfter = std::chrono::duration<double>(queue_->clock()->now() - startedAt).count();
    }
    EXPECT_NEAR(endedAfter, 0.97, 0.02);
    scrolls = tap_->scrolls();
    double sum = 0;
    // The first two scrolls are the momentum's begin and the pan's end, and the last is the
    // momentum's end; those between carry the distance.
    for (std::size_t i = 2; i + 1 < scrolls.size(); ++i) {
      EXPECT_EQ(scrolls[i].momentumPhase, kQXMomentumPhaseContinue);
      EXPECT_EQ(scrolls[i].wheel2, 0);
      sum += scrolls[i].wheel1;
    }
    // The distance is the integral of the decaying speed: 600 * 0.325 * (1 - 1/20), about 185
    // points.
    EXPECT_NEAR(sum, 600 * tau * (1 - std::exp(-momentum_->momentumTimer().duration() / tau)), 1.0);
    EXPECT_EQ(scrolls.back().momentumPhase, kQXMomentumPhaseEnd);
  }
}

TEST_F(TrackpadUnits, APenTouchEndsTheMomentumTail) {
  auto unit = make<QXTrackpadPanUnit>();
  render(*unit, pan(21, 0, 0));
  render(*unit, pan(22, 0, 0, 0, 0.6f));
  render(*unit, pan(23, 0, 0));
  queue_->advance(milliseconds(200));
  const auto during = tap_->scrolls().size();
  render(*unit, gestureRecord(1, {0, 0}));
  ASSERT_EQ(tap_->scrolls().size(), during + 1);
  EXPECT_EQ(tap_->scrolls().back(), (cg::TrackpadScroll{0, 0, 0, kQXMomentumPhaseEnd}));
  // Longer than a whole tail would last, so a frame still scheduled after the touch would show up
  // as an extra scroll.
  queue_->advance(milliseconds(2000));
  EXPECT_EQ(tap_->scrolls().size(), during + 1);
}

// Through the X11 tap: the window under the fingers scrolls, and the pen or mouse finds the pointer
// where it left it once the tail has ended.
TEST_F(TrackpadUnits, APanScrollsUnderItsFingersAndThePointerComesBackAfterItsTail) {
  auto poster = std::make_shared<cg::RecordingEventPoster>();
  auto e = environment();
  // The last argument tells the tap where the pointer stands before the pan; (10, 20) is where it
  // must return.
  e.tap = std::make_shared<QXGesturePosterTap>(
      poster, log_.sink(), [] { return std::optional<std::pair<double, double>>(std::pair{10.0, 20.0}); });
  QXTrackpadPanUnit unit(e);
  unit.setScreenSelection(selection_);
  unit.setTuning({.multiplier = 1});
  // Normalised -1 to 1 spans the 1000-point screen with y upwards: x is (0.5 + 1) * 500 = 750 and
  // y is (1 - 0.2) * 500 = 400.
  render(unit, pan(21, 0.5f, 0.2f));
  render(unit, pan(22, 0.5f, 0.2f - norm(30), 0, 0.6f));
  render(unit, pan(23, 0.5f, 0.2f - norm(30)));
  queue_->advance(milliseconds(200));
  const auto moves = [&] {
    std::vector<std::pair<double, double>> out;
    for (const auto& event : poster->events())
      if (const auto* m = std::get_if<cg::PostedMouse>(&event)) out.emplace_back(m->x, m->y);
    return out;
  };
  // One move only: the pointer goes to where the pan began and stays there while the fingers
  // travel on and the tail runs.
  EXPECT_EQ(moves(), (std::vector<std::pair<double, double>>{{750, 400}})) << "still in the tail";
  ASSERT_TRUE(std::holds_alternative<cg::PostedMouse>(poster->events().front()));
  EXPECT_GT(poster->events().size(), 2u) << "the pan's and the tail's scrolls";
  render(unit, gestureRecord(1, {0, 0}));  // a pen touch ends the tail
  EXPECT_EQ(moves(), (std::vector<std::pair<double, double>>{{750, 400}, {10, 20}}));
  EXPECT_TRUE(std::holds_alternative<cg::PostedMouse>(poster->events().back()));
}

TEST_F(TrackpadUnits, ABeginOverARunningFrameTimerLeavesOneTimer) {
  // Ten frames a second means moves are gathered and posted every 100 ms, so the move below
  // appears only after the queue has advanced that far.
  auto unit = make<QXTrackpadPanUnit>({.frameRate = 10, .multiplier = 1});
  render(*unit, pan(21, 0, 0));
  render(*unit, pan(21, 0, 0));  // the first pan's end never came
  render(*unit, pan(22, 0, -norm(3)));
  EXPECT_TRUE(tap_->scrolls().size() == 2u);  // two begins, the move waits for the timer
  queue_->advance(milliseconds(100));
  EXPECT_EQ(tap_->scrolls().back(), (cg::TrackpadScroll{3, 0, kQXScrollPhaseChanged, 0}));
  render(*unit, pan(23, 0, -norm(3)));
  // No timer is left to fire.
  EXPECT_EQ(queue_->advance(milliseconds(1000)), 0u);
}

// Each change is measured from the previous scale, not from the start: (1.2 - 1.0) * 2 = 0.4, then
// (1.5 - 1.2) * 2 = 0.6. The tolerance is for scales that a float cannot hold exactly.
TEST_F(TrackpadUnits, PinchQueuesScaleChangesTimesTheMultiplier) {
  auto unit = make<QXTrackpadPinchUnit>({.multiplier = 2});
  for (auto [type, scale] : {std::pair{24, 1.0f}, {25, 1.2f}, {25, 1.5f}, {26, 1.5f}}) {
    render(*unit, gestureRecord(static_cast<std::uint8_t>(type), {-0.5f, 0, 0.5f, 0.5f, scale, 0}));
  }
  ASSERT_FALSE(tap_->posted.empty());
  const auto* moved = std::get_if<cg::PostedCGEvent>(&tap_->posted.front());
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->kind, cg::MouseEventKind::MouseMoved);
  EXPECT_DOUBLE_EQ(moved->x, 500);  // halfway between (250, 500) and (750, 250)
  EXPECT_DOUBLE_EQ(moved->y, 375);
  const auto gestures = tap_->gestures();
  ASSERT_EQ(gestures.size(), 4u);
  EXPECT_EQ(gestures[0].phase, cg::kGesturePhaseBegan);
  EXPECT_NEAR(gestures[1].magnification, 0.4, 1e-6);
  EXPECT_NEAR(gestures[2].magnification, 0.6, 1e-6);
  EXPECT_EQ(gestures[3].phase, cg::kGesturePhaseEnded);
}

TEST_F(TrackpadUnits, RotationPassesItsChangeUnscaledAtTheClampedPoint) {
  auto unit = make<QXTrackpadRotationUnit>({.multiplier = 5});
  // An x of 2 is held to 1, the right edge at 1000. The NaN y must not reach the event either; it
  // comes out as 0, the top edge.
  render(*unit, gestureRecord(48, {2, std::nanf(""), 0}));
  render(*unit, gestureRecord(49, {0, 0, 3.5f}));
  render(*unit, gestureRecord(50, {0, 0, 0}));
  ASSERT_EQ(tap_->posted.size(), 4u);
  const auto& moved = std::get<cg::PostedCGEvent>(tap_->posted[0]);
  EXPECT_EQ(std::pair(moved.x, moved.y), std::pair(1000.0, 0.0));
  const auto gestures = tap_->gestures();
  EXPECT_EQ(gestures[1].subtype, cg::kGestureSubtypeRotate);
  // The multiplier of 5 leaves the angle as it came, unlike a pinch's scale.
  EXPECT_EQ(gestures[1].rotation, 3.5f);
}

// The same units over the X11 form: wheel clicks of ten pixels, Control around a magnify.
TEST_F(TrackpadUnits, OnX11APinchIsControlOverWheelClicksAndARotationPostsNothing) {
  auto recording = std::make_shared<cg::RecordingEventPoster>();
  tap_.reset();
  auto x11 = std::make_shared<QXGesturePosterTap>(recording, log_.sink());
  auto e = environment();
  e.tap = x11;
  QXTrackpadPinchUnit pinch(e);
  pinch.setScreenSelection(selection_);
  // The scale grows by 0.1 and then 0.2, which gives one wheel click and then two: a tenth of
  // magnification to a click.
  for (auto [type, scale] : {std::pair{24, 1.0f}, {25, 1.1f}, {25, 1.3f}, {26, 1.3f}}) {
    pinch.renderEvent(gestureRecord(static_cast<std::uint8_t>(type), {0, 0, 0, 0, scale, 0}).data());
  }
  QXTrackpadRotationUnit rotation(e);
  rotation.setScreenSelection(selection_);
  for (std::uint8_t type : {48, 49, 50}) rotation.renderEvent(gestureRecord(type, {0, 0, 0.5f}).data());

  const cg::PostedEvent up = cg::PostedScroll{cg::kScrollPixelsPerClick, 0};
  const cg::PostedEvent centre = cg::PostedCGEvent{cg::MouseEventKind::MouseMoved, 500, 500, 0, 0, {}};
  // The pinch moves the pointer, then holds Control across all its clicks and releases it at the
  // end. The closing move comes from the rotation's begin; its angle adds no event.
  const std::vector<cg::PostedEvent> expected{
      centre, cg::PostedKey{cg::kMacKeyControl, true}, up, up, up, cg::PostedKey{cg::kMacKeyControl, false}, centre};
  EXPECT_EQ(recording->events(), expected);
  EXPECT_EQ(log_.countStarting("Trackpad rotation"), 0u) << "nothing said at each gesture";
}

}  // namespace
}  // namespace app::event_rendering::testing
