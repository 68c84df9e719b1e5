/*
 * Runs gestures and trackpad scrolls through GesturePoster into a RecordingEventPoster and
 * compares the whole list of posted events, so an extra event fails as surely as a missing one. A
 * magnify becomes Control held around scroll clicks; a scroll passes as pixels, with pointer moves
 * around it when it names a point. The poster keeps state from one post to the next, so the order
 * of posts matters. The byte form of a gesture event is checked apart from the poster.
 */
#include <gtest/gtest.h>

#include "platform/coregraphics/gesture_poster.h"

namespace platform::coregraphics {
namespace {

// The value's type matters: the magnification goes in as the bits of a float, the other two fields
// as integers.
std::vector<std::uint8_t> gestureBytes(std::uint32_t subtype, std::uint32_t phase, float magnification) {
  auto bytes = serialized_empty_event(kCGEventTypeGesture, 0x100);
  append_gesture_record(bytes, kGestureFieldSubtype, subtype);
  append_gesture_record(bytes, kGestureFieldPhase, phase);
  append_gesture_record(bytes, kGestureFieldMagnification, magnification);
  return bytes;
}

TEST(GestureEvent, RecordsAreReadBackAndMalformedBytesRefused) {
  const auto bytes = gestureBytes(kGestureSubtypeMagnify, kGesturePhaseChanged, 0.25f);
  // Big-endian float bits of 0.25 in the last record.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 8, bytes.end()),
            (std::vector<std::uint8_t>{0x00, 0x01, 0xC0, 113, 0x3E, 0x80, 0x00, 0x00}));
  const auto event = gesture_event_from_data(bytes);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->subtype, kGestureSubtypeMagnify);
  EXPECT_EQ(event->phase, kGesturePhaseChanged);
  EXPECT_EQ(event->magnification, 0.25f);

  // One byte missing, one byte altered at index 2, and another event type: each must be refused
  // outright, not read as a partly filled event.
  auto shortened = bytes;
  shortened.pop_back();
  auto badKind = bytes;
  badKind[2] = 0x41;
  auto notGesture = serialized_empty_event(1, 0);
  for (const auto& refused : {shortened, badKind, notGesture}) EXPECT_FALSE(gesture_event_from_data(refused));
}

TEST(GesturePoster, MagnifyHoldsControlAndClicksPerTenthWithTheRemainderCarried) {
  auto recording = std::make_shared<RecordingEventPoster>();
  GesturePoster poster(recording);
  const auto up = PostedEvent(PostedScroll{kScrollPixelsPerClick, 0});
  const auto down = PostedEvent(PostedScroll{-kScrollPixelsPerClick, 0});
  // A click is posted per full tenth: 0.25 gives two and leaves 0.05, which the next 0.05
  // completes to a third. 0.05 followed by -0.1 leaves -0.05, which is no click either way.
  struct Case {
    std::vector<float> changes;
    std::vector<PostedEvent> posted;
  } cases[] = {
      {{0.1f, 0.1f, 0.1f}, {up, up, up}},
      {{0.25f, 0.05f}, {up, up, up}},
      {{0.04f, 0.04f, 0.04f}, {up}},
      {{-0.15f, -0.05f}, {down, down}},
      {{0.05f, -0.1f}, {}},
      {{0.0f}, {}},
  };
  for (const auto& c : cases) {
    recording->clear();
    // One poster serves all the cases, so a gesture must not inherit the last one's remainder.
    // Three times 0.04 leaves 0.02 after its click; carried into the next case, it would turn
    // -0.15 and -0.05 into -0.18, one click down instead of two.
    poster.post(GestureEvent{kGestureSubtypeMagnify, kGesturePhaseBegan});
    for (float m : c.changes) {
      GestureEvent change{kGestureSubtypeMagnify, kGesturePhaseChanged};
      change.magnification = m;
      poster.post(change);
    }
    poster.post(GestureEvent{kGestureSubtypeMagnify, kGesturePhaseEnded});
    auto expected = c.posted;
    // Control goes down and up even when the changes add up to no click.
    expected.insert(expected.begin(), PostedKey{kMacKeyControl, true});
    expected.push_back(PostedKey{kMacKeyControl, false});
    EXPECT_EQ(recording->events(), expected) << c.changes.size() << " changes from " << c.changes[0];
  }
}

TEST(GesturePoster, ScrollsPassAsPixelsAndOtherGesturesPostNothing) {
  auto recording = std::make_shared<RecordingEventPoster>();
  GesturePoster poster(recording);
  poster.post(TrackpadScroll{3, -2, 2, 0});
  // No movement, so nothing is posted, although a momentum phase is set.
  poster.post(TrackpadScroll{0, 0, 0, 3});
  for (auto subtype : {kGestureSubtypeRotate, kGestureSubtypeScroll, kGestureSubtypeSwipe}) {
    for (auto phase : {kGesturePhaseBegan, kGesturePhaseChanged, kGesturePhaseEnded}) poster.post(GestureEvent{subtype, phase});
  }
  TrackpadScroll step{0, -1};
  step.stepping = true;
  poster.post(step);
  const std::vector<PostedEvent> expected{PostedScroll{3, -2}, PostedScroll{0, -1, true}};
  EXPECT_EQ(recording->events(), expected);
}

// The window under the fingers scrolls: the pointer goes to the gesture's point before its first
// scroll and back where it was once the gesture, with its tail when one began, is over.
TEST(GesturePoster, AScrollAtAPointMovesThePointerThereAndBackAtTheGesturesEnd) {
  auto recording = std::make_shared<RecordingEventPoster>();
  // The poster's callback captures this by reference, so assigning it later changes where the
  // poster finds the pointer. Posted moves do not change it.
  std::optional<std::pair<double, double>> pointer = std::pair{5.0, 6.0};
  GesturePoster poster(recording, [&] { return pointer; });
  const auto at = [](double x, double y) { return PostedEvent(PostedMouse{MouseEventKind::MouseMoved, 0, x, y, 0, 0}); };
  TrackpadScroll began{0, 0, 1, 0};
  began.location = std::pair{100.0, 200.0};
  const TrackpadScroll changed{3, 0, 2, 0}, ended{0, 0, kTrackpadScrollPhaseEnded, 0};
  const TrackpadScroll tailBegin{0, 0, 0, kTrackpadMomentumPhaseBegin}, tailStep{2, 0, 0, 2},
      tailEnd{0, 0, 0, kTrackpadMomentumPhaseEnd};
  const struct {
    std::vector<TrackpadScroll> scrolls;
    std::vector<PostedEvent> posted;
  } cases[] = {
      {{began, changed, ended}, {at(100, 200), PostedScroll{3, 0}, at(5, 6)}},
      // The tail's begin comes before the scroll end; a second end (a stop after the tail ran out) moves nothing.
      {{began, changed, tailBegin, ended, tailStep, tailEnd, tailEnd},
       {at(100, 200), PostedScroll{3, 0}, PostedScroll{2, 0}, at(5, 6)}},
      // A scroll without a point stays under the pointer.
      {{changed, ended}, {PostedScroll{3, 0}}},
  };
  for (const auto& c : cases) {
    recording->clear();
    for (const auto& scroll : c.scrolls) ASSERT_TRUE(poster.post(scroll));
    EXPECT_EQ(recording->events(), c.posted) << c.scrolls.size() << " scrolls";
  }
  // A begin whose gesture never ended keeps the first place to go back to; an unknown pointer stays moved.
  recording->clear();
  // The first begin notes (5, 6) and moves to (100, 200). The second finds a place already noted
  // and only moves, so the end returns to (5, 6), not (100, 200). With the pointer unknown nothing
  // is noted, and the last end posts no move.
  poster.post(began);
  pointer = std::pair{100.0, 200.0};
  began.location = std::pair{300.0, 50.0};
  poster.post(began);
  poster.post(ended);
  pointer.reset();
  poster.post(began);
  poster.post(ended);
  EXPECT_EQ(recording->events(), (std::vector<PostedEvent>{at(100, 200), at(300, 50), at(5, 6), at(300, 50)}));
}

}  // namespace
}  // namespace platform::coregraphics
