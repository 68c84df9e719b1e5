// The key object on the recording poster with a scripted keyboard and the manual main queue's
// virtual clock: caps lock's toggle and its state in the tree, the key wait for each state, the
// bounded modifier wait, the hardware set. Then the center's tap: fields and the nil event.
#include <gtest/gtest.h>

#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_center.h"
#include "app/libs/Keyboard/Common/qx_key_code.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "sorvik_utils/log.h"

namespace app::event_rendering {
namespace {

namespace cg = platform::coregraphics;
using runtime_system::tree_test::TreeTest;
using namespace std::chrono_literals;

// Answers from the test's functions; none set reads as nothing held.
class ScriptedKeyState final : public cg::KeyStateReader {
 public:
  // With no function set, a press is waited for up to the limit and a release is done at once.
  bool key_pressed(std::uint16_t usage) override { return key ? key(usage) : false; }
  std::uint32_t modifier_flags() override { return flags ? flags() : 0; }
  std::function<bool(std::uint16_t)> key;
  std::function<std::uint32_t()> flags;
};

// Joins a center to a recording poster, a scripted keyboard and the fixture's manual queue, so
// that waits cost virtual time only and can be checked to the millisecond.
class MacEventKeyTest : public TreeTest {
 protected:
  platform::dispatch::Instant now() const { return queue->clock()->now(); }
  platform::dispatch::Duration elapsed() const { return now() - start; }

  // The center holds a once_flag and cannot be moved, so it is built directly in the caller's
  // variable. Its functions capture this fixture and must not outlive it.
  QXMacEventCenter makeCenter(bool withSource = true) {
    return QXMacEventCenter({[this, withSource] { return withSource ? std::shared_ptr<cg::EventPoster>(poster) : nullptr; },
                             [this] { return std::shared_ptr<cg::KeyStateReader>(state); },
                             {[this] { return now(); }, [this](platform::dispatch::Duration d) { queue->advance(d); }},
                             [this] { return root->keyboard(); },
                             log.sink(),
                             [this](cg::HardwareKeyWatch::Changed changed) {
                               // Keeps the center's callback and hands back no watch, so a test
                               // can play the computer's keyboard by calling it.
                               hardwareKeys = std::move(changed);
                               return std::unique_ptr<cg::HardwareKeyWatch>();
                             }});
  }

  // Only the HID records, in posting order; mouse events and scrolls are left out.
  std::vector<cg::PostedHIDEvent> posted() const {
    std::vector<cg::PostedHIDEvent> out;
    for (const auto& e : poster->events())
      if (const auto* h = std::get_if<cg::PostedHIDEvent>(&e)) out.push_back(*h);
    return out;
  }

  // The test and the center share the poster and the keyboard, so the script can be changed after
  // the center is made.
  std::shared_ptr<cg::RecordingEventPoster> poster = std::make_shared<cg::RecordingEventPoster>();
  std::shared_ptr<ScriptedKeyState> state = std::make_shared<ScriptedKeyState>();
  // Read while the fixture is constructed, so elapsed counts all virtual time a test spends.
  platform::dispatch::Instant start = queue->clock()->now();
  cg::HardwareKeyWatch::Changed hardwareKeys;
};

// Key code and usage are 0 because a modifier post carries the whole set and names no single key.
cg::PostedHIDEvent flagsChanged(std::uint32_t flags) {
  return {cg::HIDEventType::FlagsChanged, 0, 0, false, flags, cg::kHIDPostSetGlobalFlags};
}

TEST_F(MacEventKeyTest, CapsLockTogglesOnPressesIgnoresReleasesAndWritesTheTree) {
  auto center = makeCenter();
  auto& key = center.HIDKey();
  key.postModifierKey(keyboard::kQXCapsLockFlag, true);
  EXPECT_EQ(key.activeSoftwareModifierKeys(), keyboard::kQXCapsLockFlag);
  EXPECT_EQ(root->keyboard()->capsLockActive(), true);
  // This release must leave caps lock on, or the press after it would turn it on again instead of
  // off.
  key.postModifierKey(keyboard::kQXCapsLockFlag, false);
  EXPECT_EQ(posted().size(), 1u) << "a release of caps lock posts nothing";
  key.postModifierKey(keyboard::kQXCapsLockFlag, true);
  EXPECT_EQ(key.activeSoftwareModifierKeys(), 0u);
  EXPECT_EQ(root->keyboard()->capsLockActive(), false);
  // The second event carries 0, the whole set after the toggle, not the caps lock flag that was
  // passed in.
  EXPECT_EQ(posted(), (std::vector{flagsChanged(keyboard::kQXCapsLockFlag), flagsChanged(0)}));
  EXPECT_EQ(elapsed(), 0ms) << "caps lock is not waited for";
}

TEST_F(MacEventKeyTest, SoftwareModifiersAreStampedOnKeysAndEachKeyWaitsForItsState) {
  auto center = makeCenter();
  auto& key = center.HIDKey();
  // The keyboard shows a modifier 3 ms after it is first posted.
  auto showAt = now() + 3ms;
  // Posts fall at 0, 1, 2 and 3 ms: each step posts again before it looks, so the step that finds
  // Shift shown has already sent the fourth.
  state->flags = [&] { return now() >= showAt ? keyboard::kQXShiftFlag : 0u; };
  key.postModifierKey(keyboard::kQXShiftFlag, true);
  EXPECT_EQ(elapsed(), 3ms);
  ASSERT_EQ(posted().size(), 4u) << "one post and one again after each millisecond";
  EXPECT_EQ(posted().back(), flagsChanged(keyboard::kQXShiftFlag));

  // The rows run in order, and each starts from the key state the row before left behind. Repeat
  // therefore finds the key down and waits 0 ms, while state 3 waits for a release that its row
  // never shows.
  const struct {
    std::uint32_t keyState;
    bool shownDown;  // what the scripted keyboard shows from 2 ms on
    cg::HIDEventType type;
    bool repeat;
    platform::dispatch::Duration waited;
  } cases[] = {
      {kQXKeyStateDown, true, cg::HIDEventType::KeyDown, false, 2ms},
      {kQXKeyStateRepeat, true, cg::HIDEventType::KeyDown, true, 0ms},  // already down
      {3, true, cg::HIDEventType::KeyDown, false, 80ms},  // waits for "released" while the key stays down
      {kQXKeyStateUp, false, cg::HIDEventType::KeyUp, false, 2ms},
  };
  bool down = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyState);
    poster->clear();
    const auto posted_at = now();
    const bool before = down;
    // The row's values are captured by copy, as the function stays in the keyboard after the
    // loop's own variables are gone.
    state->key = [&, before, posted_at, c](std::uint16_t usage) {
      EXPECT_EQ(usage, 4u);  // Mac code 0 is usage 4 (A)
      return now() >= posted_at + 2ms ? c.shownDown : before;
    };
    key.postKeyCode(0, c.keyState);
    EXPECT_EQ(now() - posted_at, c.waited);
    // Exactly one event even after an 80 ms wait, since keys are not posted again. Shift is still
    // stamped because clearing the recorder leaves the key object's set alone.
    EXPECT_EQ(posted(), (std::vector<cg::PostedHIDEvent>{{c.type, 0, 4, c.repeat, keyboard::kQXShiftFlag,
                                                           cg::kHIDPostAsHIDManagerEvent}}));
    down = c.shownDown;
  }
}

TEST_F(MacEventKeyTest, AModifierThatNeverShowsEndsAtEightyMillisecondsWithAWarning) {
  auto center = makeCenter();
  // No flags function is set, so Command reads as released at every step.
  center.HIDKey().postModifierKey(keyboard::kQXCommandFlag, true);
  EXPECT_EQ(elapsed(), 80ms);
  // One first post and one more after each of the 80 steps.
  EXPECT_EQ(posted().size(), 81u);
  EXPECT_EQ(log.count("Modifier 0x100000 did not show as pressed within 80 ms"), 1u);
}

TEST_F(MacEventKeyTest, AKeyWithoutALinuxKeyPostsNothingAndGoesOnAtOnce) {
  auto center = makeCenter();
  auto& key = center.HIDKey();
  // Code 63 turns back before the post and before the wait. A down or repeat that did wait would
  // use the full 80 ms, as the scripted keyboard shows nothing held.
  for (const auto keyState : {kQXKeyStateDown, kQXKeyStateRepeat, kQXKeyStateUp}) key.postKeyCode(63, keyState);
  EXPECT_EQ(elapsed(), 0ms) << "no wait for a key that never shows";
  EXPECT_TRUE(poster->events().empty());
  // The poster's own refusal must not appear either: the key is dropped before the poster is
  // asked.
  EXPECT_EQ(log.count("IOHIDPostEvent returned 0xe00002bc (no key for HID usage 0)"), 0u);
}

TEST_F(MacEventKeyTest, WithoutADriverNothingIsPostedOrWaited) {
  auto center = makeCenter(false);
  auto& key = center.HIDKey();
  EXPECT_FALSE(key.hasKeyEventDriver());
  key.postModifierKey(keyboard::kQXShiftFlag, true);
  key.postKeyCode(0, kQXKeyStateDown);
  // The driver is checked before the set changes, so a modifier that could not be sent is not
  // recorded as held.
  EXPECT_EQ(key.activeSoftwareModifierKeys(), 0u);
  EXPECT_EQ(elapsed(), 0ms);
  EXPECT_TRUE(poster->events().empty());
}

TEST_F(MacEventKeyTest, AFailedPostIsLoggedAndTheSetStillChanges) {
  // The limiter outlives each test, so its clock is moved on to let the first refusal here be
  // written whatever ran earlier.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  auto center = makeCenter();
  poster->fail_at(0);
  // Control already shows as held, so no call waits or posts again; each makes one post and the
  // refusals can be counted exactly.
  state->flags = [] { return keyboard::kQXControlFlag; };
  center.HIDKey().postModifierKey(keyboard::kQXControlFlag, true);
  EXPECT_EQ(center.HIDKey().activeSoftwareModifierKeys(), keyboard::kQXControlFlag);
  EXPECT_EQ(log.count("IOHIDPostEvent returned 0xe00002bc (event creation refused)"), 1u);
  // Refused again and again (keys without a key code, say): a line now and then, with the count.
  for (int i = 0; i < 50; ++i) {
    // The failure is set anew for every call, which gives 50 refusals with the limiter's clock
    // standing still.
    poster->fail_at(0);
    center.HIDKey().postModifierKey(keyboard::kQXControlFlag, true);
  }
  EXPECT_EQ(log.count("IOHIDPostEvent returned 0xe00002bc (event creation refused)"), 1u);
  // Once the clock has moved, the next refusal is written and brings the count of the 50 held
  // back. That makes 52 refusals in two lines.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
  poster->fail_at(0);
  center.HIDKey().postModifierKey(keyboard::kQXControlFlag, true);
  EXPECT_EQ(log.count("IOHIDPostEvent returned 0xe00002bc (event creation refused) (50 more like this dropped)"), 1u);
}

TEST_F(MacEventKeyTest, HardwareModifiersShareOneFlagPerSide) {
  auto center = makeCenter();
  auto& key = center.HIDKey();
  // The steps build on one another. Left Command is never released, yet the flag goes when the
  // right one is, because one bit stands for both sides. Any value but 0 counts as pressed, as the
  // 5 shows.
  const struct {
    std::uint32_t page;
    std::uint32_t usage;
    std::int64_t value;
    std::uint32_t after;
  } steps[] = {
      {7, 227, 1, keyboard::kQXCommandFlag},                           // left Command
      {7, 231, 1, keyboard::kQXCommandFlag},                           // right Command
      {7, 229, 1, keyboard::kQXCommandFlag | keyboard::kQXShiftFlag},  // right Shift
      {7, 231, 0, keyboard::kQXShiftFlag},                             // one Command released clears it
      {7, 57, 1, keyboard::kQXShiftFlag},                              // caps lock is not tracked
      {1, 224, 1, keyboard::kQXShiftFlag},                             // another usage page
      {7, 224, 5, keyboard::kQXShiftFlag | keyboard::kQXControlFlag},
      {7, 230, 1, keyboard::kQXShiftFlag | keyboard::kQXControlFlag | keyboard::kQXOptionFlag},
  };
  for (const auto& s : steps) {
    key.hardwareInputValue(s.page, s.usage, s.value);
    EXPECT_EQ(key.activeHardwareModifierKeys(), s.after) << s.usage;
  }
  // Hardware keys only change the set; posting them would type the person's own keys a second
  // time.
  EXPECT_TRUE(poster->events().empty());
}

TEST_F(MacEventKeyTest, TheCentersHardwareWatchFeedsTheKeyObject) {
  auto center = makeCenter();
  auto& key = center.HIDKey();
  // Checked after HIDKey has been called and before use, since calling an empty function would
  // throw.
  ASSERT_TRUE(hardwareKeys);
  // The watch passes a usage and a pressed state with no usage page; 231 still has to arrive as
  // Command.
  hardwareKeys(231, true);
  EXPECT_EQ(key.activeHardwareModifierKeys(), keyboard::kQXCommandFlag);
  hardwareKeys(231, false);
  EXPECT_EQ(key.activeHardwareModifierKeys(), 0u);
}

TEST_F(MacEventKeyTest, TheTapSignsItsEventsAndRefusesANilOne) {
  auto center = makeCenter();
  // The same tap and key object must come back each time, as the modifier sets live in the key
  // object and a second one would start empty.
  EXPECT_EQ(&center.HIDTap(), &center.HIDTap());
  EXPECT_EQ(&center.HIDKey(), &center.HIDKey());
  const auto tablet = QXMacEventTap::copyTabletEventWithType(cg::MouseEventKind::LeftMouseDragged, 10, 20, 0, 0.25,
                                                             keyboard::kQXShiftFlag);
  center.HIDTap().postCGEvent(&tablet);
  center.HIDTap().postCGEvent(nullptr);
  center.activeAppTap()->postCGEvent(nullptr);
  // The pressure 0.25 stands in both fields 2 and 19, and 32 is the signature; fields 1 and 7 hold
  // the click state and the tablet point subtype.
  const std::map<std::uint32_t, double> fields = {{1, 1}, {2, 0.25}, {7, 1}, {19, 0.25}, {32, 1}};
  EXPECT_EQ(poster->events(), (std::vector<cg::PostedEvent>{cg::PostedCGEvent{
                                  cg::MouseEventKind::LeftMouseDragged, 10, 20, 0, keyboard::kQXShiftFlag, fields}}));
  // One line from the HID tap and one from the application's tap, which logs to the same sink;
  // neither nil event reached the poster.
  EXPECT_EQ(log.count("event is nil"), 2u);
}

}  // namespace
}  // namespace app::event_rendering
