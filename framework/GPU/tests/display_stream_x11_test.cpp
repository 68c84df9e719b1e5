#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/GPU/manual_tick_clock.h"
#include "framework/GPU/qx_display_stream.h"
#include "framework/GPU/recording_encoder_functions.h"
#include "platform/coregraphics/display_screen.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "sorvik_utils/log.h"
#include "tests/support/process_threads.h"
// After gtest: Xlib defines None and other short macros.
#include <X11/Xlib.h>

#include "platform/coregraphics/tests/black_canvas.h"  // after the other headers: Xlib's macros

namespace framework::gpu {
namespace {

using namespace std::chrono_literals;
using platform::coregraphics::PrivateXvfb;

// Lets ticks pass until `done` holds; the bound only keeps a broken build from hanging.
template <typename F>
bool pumpUntil(ManualTickClock& clock, F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    if (!clock.run_for(500us)) return false;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// A private 640 × 480 X screen under a black canvas, and a display stream over its top-left
// 320 × 256 that has sent its first frame: the black window, opaque, differs from the zero
// reference everywhere. Ticks come by hand; the stop's wait is real, as Stopped comes from the
// capture thread.
class QXDisplayStreamX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server.name().empty()) GTEST_SKIP() << "no private Xvfb could be started (is Xvfb installed?)";
    canvas = std::make_unique<platform::coregraphics::BlackCanvas>(server.name(), 640, 480);
    ASSERT_NE(canvas->display, nullptr);
    platform::coregraphics::XrandrDisplayList list(server.name());
    const auto screens = list.screens();
    ASSERT_FALSE(screens.empty());
    ASSERT_TRUE(screens[0].id.has_value());
    const auto screen = platform::coregraphics::screen_for_display(list, *screens[0].id);
    ASSERT_TRUE(screen.has_value());
    display = std::make_unique<QXDisplayStream>(DisplayStreamServices{
        platform::coregraphics::x11_display_stream_factory(server.name()),
        std::make_shared<platform::coregraphics::ScriptedPointer>(), clock, codec, nullptr});
    static char token;
    display->setEncoder(reinterpret_cast<Encoder*>(&token));
    display->configureWithRequestedDisplaySize(QXDisplaySizeMake(320, 256, 1.0f), screen, {0, 0, 320, 256},
                                               "/tmp/unused.log");
    ASSERT_TRUE(display->start());
    ASSERT_TRUE(pumpUntil(*clock, [&] { return codec->submissions().size() == 1; }));
  }

  PrivateXvfb server{"640x480x24"};
  std::unique_ptr<platform::coregraphics::BlackCanvas> canvas;
  std::shared_ptr<ManualTickClock> clock = std::make_shared<ManualTickClock>(true);
  std::shared_ptr<RecordingEncoderFunctions> codec = std::make_shared<RecordingEncoderFunctions>();
  std::unique_ptr<QXDisplayStream> display;
};

TEST_F(QXDisplayStreamX11, ARectangleDrawnIntoAWindowReachesTheEncoderAsItsTilesInItsColour) {
  ::Display* dpy = canvas->display;
  const ::Window window = canvas->window;

  const unsigned long red = 0xFF0000;
  GC gc = XCreateGC(dpy, window, 0, nullptr);
  XSetForeground(dpy, gc, red);
  XFillRectangle(dpy, window, gc, 70, 70, 70, 30);  // tiles (1, 1) and (2, 1)
  XSync(dpy, False);
  ASSERT_TRUE(pumpUntil(*clock, [&] { return codec->submissions().size() >= 2; }));
  // Nothing changes any more: no further submission.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(clock->run_for(500us));
    std::this_thread::sleep_for(1ms);
  }
  const auto submissions = codec->submissions();
  ASSERT_EQ(submissions.size(), 2u);
  const auto& s = submissions[1];
  EXPECT_EQ(s.tilesX, 5u);
  EXPECT_EQ(s.tilesY, 4u);
  ASSERT_EQ(s.flags.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(s.flags[i] != 0, i == 6 || i == 7) << "tile " << i;
  EXPECT_EQ(s.tileX, 1);
  EXPECT_EQ(s.tileY, 1);
  ASSERT_EQ(s.width, 128u);
  ASSERT_EQ(s.height, 64u);
  auto pixel = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = s.pixels.data() + (y - 64) * s.format.bytes_per_row + (x - 64) * 4;
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(70, 70), (std::array<std::uint8_t, 4>{0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(pixel(139, 99), (std::array<std::uint8_t, 4>{0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(pixel(69, 70), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(pixel(140, 100), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0xFF}));

  sorvik_utils::log::ScopedCapture log(sorvik_utils::log::Level::Warn);
  display->stop();
  EXPECT_FALSE(display->isActive());
  EXPECT_TRUE(log.records().empty()) << "the stop ended on the backend's Stopped, not on the limit";
  XFreeGC(dpy, gc);
}

// A window that goes away sends its area again: what it covered is on the tablet once more.
TEST_F(QXDisplayStreamX11, AWindowThatGoesAwaySendsTheAreaItCoveredAgain) {
  ::Display* dpy = canvas->display;

  // A red window over tiles (1, 1) and (2, 1).
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0xFF0000;
  attributes.backing_store = Always;
  const ::Window red = XCreateWindow(dpy, canvas->window, 70, 70, 70, 30, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWBackingStore, &attributes);
  XMapRaised(dpy, red);
  XSync(dpy, False);
  ASSERT_TRUE(pumpUntil(*clock, [&] { return codec->submissions().size() == 2; }));
  XUnmapWindow(dpy, red);
  XSync(dpy, False);
  ASSERT_TRUE(pumpUntil(*clock, [&] { return codec->submissions().size() == 3; })) << "the area was not sent again";
  const auto submissions = codec->submissions();
  const auto& s = submissions[2];
  ASSERT_EQ(s.flags.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(s.flags[i] != 0, i == 6 || i == 7) << "tile " << i;
  // (70, 70), red a moment ago, from the dirty rectangle at (64, 64): black again.
  const std::uint8_t* p = s.pixels.data() + 6 * s.format.bytes_per_row + 6 * 4;
  EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0xFF}));
  display->stop();
}

// Changes beside the captured region (an overlay's animation next to it, say) grab nothing; a change
// inside it still does. Counted at the capture itself, before any diff could hide an extra grab.
TEST(X11DisplayStreamDamage, OnlyChangesInsideTheSourceRectangleAreGrabbed) {
  PrivateXvfb server{"640x480x24"};
  if (server.name().empty()) GTEST_SKIP() << "no private Xvfb could be started (is Xvfb installed?)";
  platform::coregraphics::BlackCanvas canvas(server.name(), 640, 480);
  ASSERT_NE(canvas.display, nullptr);
  platform::coregraphics::XrandrDisplayList list(server.name());
  const auto screens = list.screens();
  ASSERT_FALSE(screens.empty());
  ASSERT_TRUE(screens[0].id.has_value());
  platform::coregraphics::DisplayStreamConfig config;
  config.display = *screens[0].id;
  config.source_rect = {100, 100, 200, 150};
  config.output_width = 200;
  config.output_height = 150;
  config.show_cursor = false;
  config.queue_label = "damage under test";
  std::atomic<int> grabs{0};
  auto stream = platform::coregraphics::x11_display_stream_factory(server.name())
                    ->create(config, [&](platform::coregraphics::FrameStatus status, auto) {
                      if (status == platform::coregraphics::FrameStatus::Complete) ++grabs;
                    });
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->start());
  auto settle = [&](int expected) {
    for (int i = 0; i < 200 && grabs.load() < expected; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);  // several refreshes, for a grab that should not come
    return grabs.load();
  };
  ASSERT_EQ(settle(1), 1) << "the first frame";

  ::Display* dpy = canvas.display;
  GC gc = XCreateGC(dpy, canvas.window, 0, nullptr);
  struct Change {
    const char* where;
    int x, y, width, height;
    bool inside;
  };
  const Change changes[] = {
      {"left of the region, touching its edge", 90, 120, 10, 30, false},
      {"the row just above it", 100, 99, 200, 1, false},
      {"far below it", 400, 300, 100, 100, false},
      {"its last column", 299, 120, 1, 5, true},
      {"its middle", 150, 150, 20, 20, true},
  };
  int expected = 1;
  unsigned long colour = 0x102030;
  for (const Change& c : changes) {
    for (int repeat = 0; repeat < 5; ++repeat) {
      XSetForeground(dpy, gc, colour += 0x010101);
      XFillRectangle(dpy, canvas.window, gc, c.x, c.y, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
      XSync(dpy, False);
      if (c.inside) ++expected;
      EXPECT_EQ(settle(expected), expected) << c.where << ", change " << repeat;
      expected = grabs.load();
    }
  }
  XFreeGC(dpy, gc);

  // With nothing changing the capture thread sleeps in its wait (it looked every 100 ms), and a
  // stop still ends it at once.
  const auto before = test_support::threadSwitches("damage under test");
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(*test_support::threadSwitches("damage under test") - *before, 2);
  const auto stopAt = std::chrono::steady_clock::now();
  stream->stop();
  stream.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 200ms);
}

}  // namespace
}  // namespace framework::gpu
