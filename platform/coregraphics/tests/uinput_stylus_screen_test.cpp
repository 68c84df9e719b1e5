// The stylus follows a real X screen: on the dummy-driver Xorg of the test services, a virtual
// display (the Extend mode's monitor right of the others) grows the screen, XRandR reports it, and
// the next sample comes on a device over the new size; removing the display brings the old range back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/coregraphics/uinput_stylus.h"
#include "platform/coregraphics/virtual_display.h"
#include "platform/coregraphics/xrandr_reconfiguration_events.h"
#include "platform/dispatch/manual_main_queue.h"

namespace platform::coregraphics {
namespace {

using namespace std::chrono_literals;

// The ABS_X maxima of the devices made so far, in order.
std::vector<int> xRanges(RecordingUinputLayer::State& state) {
  std::lock_guard held(state.lock);
  std::vector<int> out;
  for (const auto& call : state.calls)
    if (call.request == UI_ABS_SETUP && call.code == ABS_X) out.push_back(call.maximum);
  return out;
}

TEST(UinputStylusScreen, AVirtualDisplayGrowsTheStylusRangeAndItsRemovalShrinksIt) {
  const char* name = std::getenv("SORVIK_TEST_XORG_DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no dummy-driver Xorg (SORVIK_TEST_XORG_DISPLAY)";
  const char* usual = std::getenv("DISPLAY");
  const std::string restore = usual ? usual : "";
  setenv("DISPLAY", name, 1);
  const auto before = x11_root_size();
  ASSERT_TRUE(before);

  XrandrReconfigurationEvents events(name);
  ASSERT_TRUE(events.listening());
  auto state = std::make_shared<RecordingUinputLayer::State>();
  VirtualStylus stylus(std::make_unique<RecordingUinputLayer>(state), std::make_shared<RecordingEventPoster>(),
                       [] { return x11_root_size(); });
  stylus.follow_screen(events);
  ASSERT_TRUE(stylus.has_device());
  EXPECT_EQ(xRanges(*state), std::vector<int>{before->first - 1});

  // Hovering samples until a device of `count` ranges is made, or ten seconds pass.
  const auto hoverUntil = [&](std::size_t count) {
    StylusSample hover;
    hover.in_proximity = true;
    hover.x = 100;
    hover.y = 100;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (xRanges(*state).size() < count && std::chrono::steady_clock::now() < deadline) {
      (void)stylus.post(hover);
      std::this_thread::sleep_for(20ms);
    }
    return xRanges(*state);
  };
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  auto factory = x11_virtual_display_factory(name, queue);
  auto made = factory->create({"Tessaron Display", 1366, 1024, 262.85, 197.04, 0xEEEF, 0xEEEE, 1},
                              {true, {{1366, 1024, 60}}}, [](const std::string&) {});
  ASSERT_TRUE(made) << made.error().reason;
  EXPECT_EQ(hoverUntil(2), (std::vector<int>{before->first - 1, before->first + 1366 - 1}));
  made->reset();
  EXPECT_EQ(hoverUntil(3), (std::vector<int>{before->first - 1, before->first + 1366 - 1, before->first - 1}));
  if (restore.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", restore.c_str(), 1);
  }
}

}  // namespace
}  // namespace platform::coregraphics
