// The input fakes against the window system they stand for, each contract run over both: the
// recording event poster against XTest (the same events carried or refused, with the same
// message), the scripted root pointer against XQueryPointer after an XTest motion (the same
// bottom-left location), the scripted left button against the X pointer's button mask after an
// XTest press. On a private Xvfb of one 1280 x 800 screen, named by DISPLAY for the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/cursor_visibility.h"
#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/pointer.h"
#include "platform/coregraphics/tests/contract_xvfb.h"

namespace platform::coregraphics {
namespace {

// An empty name means that the server did not start, and the tests then skip. Each test asks for
// the name before it calls make(), so that no implementation is made without a server.
const std::string& privateDisplay() { return contractXvfb().name; }

// ---- The event poster: which events are carried.

using MadePoster = std::unique_ptr<EventPoster>;
// The parameter carries a factory, not a finished poster: nothing connects to the X server while
// the suites are being registered, and each test run makes its own implementation.
class EventPosterContract : public ::testing::TestWithParam<Implementation<MadePoster>> {};

TEST_P(EventPosterContract, CarriesOrRefusesEachEventAsXTestDoes) {
  if (privateDisplay().empty()) GTEST_SKIP() << "Xvfb did not start";
  const MadePoster poster = GetParam().make();
  ASSERT_NE(poster, nullptr);
  // The cases run in order on one poster. Option, the HID key a and the Shift flag are each
  // pressed in one case and released in a later one, so keep those pairs together: a key left down
  // would stay held on the server that the other tests use.
  struct Case {
    const char* what;
    PostedEvent event;
    // Compared with the whole message, so the recording poster has to word its refusals exactly as
    // the XTest one does, down to the decimal number: usage 0xFFFF is reported as 65535.
    std::string refusal;  // empty: carried
  } cases[] = {
      {"a move", PostedMouse{MouseEventKind::MouseMoved, 0, 100, 200, 0, 0}, ""},
      {"Option down", PostedKey{kMacKeyOption, true}, ""},
      {"Option up", PostedKey{kMacKeyOption, false}, ""},
      {"Shift down and up", PostedKey{kMacKeyShift, false}, ""},
      {"Control", PostedKey{kMacKeyControl, false}, ""},
      {"the mac key a (0)", PostedKey{0, true}, "no key for mac key code 0"},
      {"the mac key Command (55)", PostedKey{55, true}, "no key for mac key code 55"},
      {"the HID key a", PostedHIDEvent{HIDEventType::KeyDown, 0, 4}, ""},
      {"the HID key a up", PostedHIDEvent{HIDEventType::KeyUp, 0, 4}, ""},
      {"a HID usage with no key", PostedHIDEvent{HIDEventType::KeyDown, 0, 0}, "no key for HID usage 0"},
      {"a HID usage past the table", PostedHIDEvent{HIDEventType::KeyUp, 0, 0xFFFF}, "no key for HID usage 65535"},
      {"flags changed", PostedHIDEvent{HIDEventType::FlagsChanged, 0, 0, false, kFlagShift}, ""},
      {"flags cleared", PostedHIDEvent{HIDEventType::FlagsChanged, 0, 0, false, 0}, ""},
      {"a scroll", PostedScroll{0, -25}, ""},
      {"a tablet point", PostedCGEvent{MouseEventKind::MouseMoved, 40, 50, 0, 0, {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A carried event is turned into an empty string, so the one comparison catches an unexpected
    // refusal, a missing refusal and a wrong message.
    const auto posted = poster->post(c.event);
    EXPECT_EQ(posted ? std::string() : posted.error().message, c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    XTestAndRecording, EventPosterContract,
    ::testing::Values(Implementation<MadePoster>{"XTest", [] {
                        // A poster that could not be made becomes null here, and the test's
                        // ASSERT_NE reports it before anything is posted.
                        auto made = xtest_event_poster();
                        return made ? std::move(*made) : nullptr;
                      }},
                      Implementation<MadePoster>{"Recording", [] { return MadePoster(std::make_unique<RecordingEventPoster>()); }}),
    nameOf<MadePoster>);

// ---- The pointer: where a pointer put at root pixels is answered.

// Puts the pointer at root pixels, then reads it.
struct PointerUnderTest {
  // Must have taken effect by the time it returns, because the test reads the location straight
  // afterwards without waiting.
  std::function<void(int x, int y)> put;
  std::shared_ptr<Pointer> pointer;
};
class PointerContract : public ::testing::TestWithParam<Implementation<PointerUnderTest>> {};

TEST_P(PointerContract, APointerAtRootPixelsIsAnsweredBottomLeft) {
  if (privateDisplay().empty()) GTEST_SKIP() << "Xvfb did not start";
  const PointerUnderTest under = GetParam().make();
  ASSERT_NE(under.pointer, nullptr);
  // One 800-pixel-high screen: y counts up from its bottom edge.
  struct Case {
    int x, y;
    // The expected y is 800 minus the root y, while x is unchanged: 45 becomes 755, and the bottom
    // row, 799, becomes 1, not 0. The middle row, 400, maps to itself and so could not show a
    // missing flip by itself.
    PointerLocation expected;
  } cases[] = {{0, 0, {0, 800}}, {123, 45, {123, 755}}, {1279, 799, {1279, 1}}, {640, 400, {640, 400}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    under.put(c.x, c.y);
    const auto location = under.pointer->mouse_location();
    ASSERT_TRUE(location);
    EXPECT_EQ(*location, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    XQueryPointerAndScripted, PointerContract,
    ::testing::Values(Implementation<PointerUnderTest>{"XQueryPointerAfterXTest",
                                                       [] {
                                                         // Shared, not unique, because the lambda below is
                                                         // stored in a std::function, which needs a callable
                                                         // that can be copied.
                                                         std::shared_ptr<EventPoster> poster(xtest_event_poster().value_or(nullptr));
                                                         return PointerUnderTest{[poster](int x, int y) {
                                                                                   // ASSERT_TRUE returns from this lambda only. A
                                                                                   // refused move marks the test as failed, but the
                                                                                   // test body goes on to read the location.
                                                                                   ASSERT_TRUE(poster->post(PostedMouse{MouseEventKind::MouseMoved, 0, double(x), double(y), 0, 0}));
                                                                                 },
                                                                                 x11_pointer("", nullptr)};
                                                       }},
                      Implementation<PointerUnderTest>{"ScriptedRoot",
                                                       [] {
                                                         // One object plays both parts: the lambda moves it
                                                         // and the test reads it as the Pointer. The lambda's
                                                         // copy of the shared pointer keeps it alive as long
                                                         // as either is in use.
                                                         auto scripted = std::make_shared<ScriptedRootPointer>();
                                                         return PointerUnderTest{[scripted](int x, int y) { scripted->move_to_root(x, y); }, scripted};
                                                       }}),
    nameOf<PointerUnderTest>);

// ---- The left button: whether it is held.

struct ButtonUnderTest {
  // Changes the button that state reads. The two are separate objects for X and one and the same
  // for the scripted fake.
  std::function<void(bool down)> press;
  std::shared_ptr<MouseButtonState> state;
};
class LeftButtonContract : public ::testing::TestWithParam<Implementation<ButtonUnderTest>> {};

TEST_P(LeftButtonContract, IsDownFromThePressToTheRelease) {
  if (privateDisplay().empty()) GTEST_SKIP() << "Xvfb did not start";
  const ButtonUnderTest under = GetParam().make();
  ASSERT_NE(under.state, nullptr);
  // The contract needs a button that is up at the start, so a press left over from an earlier test
  // on the shared server would fail here. The closing release leaves the button up again for the
  // next run.
  EXPECT_FALSE(under.state->left_button_down());
  under.press(true);
  EXPECT_TRUE(under.state->left_button_down());
  under.press(false);
  EXPECT_FALSE(under.state->left_button_down());
}

INSTANTIATE_TEST_SUITE_P(
    XPointerMaskAndScripted, LeftButtonContract,
    ::testing::Values(Implementation<ButtonUnderTest>{"XPointerMaskAfterXTest",
                                                      [] {
                                                        std::shared_ptr<EventPoster> poster(xtest_event_poster().value_or(nullptr));
                                                        // If the state cannot be opened it becomes null,
                                                        // which the test's ASSERT_NE catches before the
                                                        // first read.
                                                        std::shared_ptr<MouseButtonState> state(x11_mouse_button_state().value_or(nullptr));
                                                        return ButtonUnderTest{[poster](bool down) {
                                                                                 const auto kind = down ? MouseEventKind::LeftMouseDown : MouseEventKind::LeftMouseUp;
                                                                                 // Press and release are posted at the same point,
                                                                                 // well inside the 1280 x 800 screen, so only the
                                                                                 // button changes between them.
                                                                                 ASSERT_TRUE(poster->post(PostedMouse{kind, 0, 300, 300, 1, 0}));
                                                                               },
                                                                               state};
                                                      }},
                      Implementation<ButtonUnderTest>{"Scripted",
                                                      [] {
                                                        auto scripted = std::make_shared<ScriptedMouseButtonState>();
                                                        return ButtonUnderTest{[scripted](bool down) { scripted->set_down(down); }, scripted};
                                                      }}),
    nameOf<ButtonUnderTest>);

}  // namespace
}  // namespace platform::coregraphics
