/*
 * Runs the capturer against a private X server and checks real pixels from end to end. A black
 * canvas is captured through a region offset from the screen corner, a red rectangle is drawn on
 * it, and the resulting update is compared tile by tile and at the rectangle's edges. A last
 * change is drawn before the release to check that the stop ends on the stream's own report and
 * that the frames channel closes.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "sorvik_screencap/capture/screen_capturer.h"
#include "sorvik_utils/log.h"
// After gtest: Xlib defines None and other short macros.
#include <X11/Xlib.h>

#include "platform/coregraphics/tests/black_canvas.h"  // after the other headers: Xlib's macros

namespace sorvik_screencap {
namespace {

namespace pcg = platform::coregraphics;
namespace log = sorvik_utils::log;
using sorvik_image_processing::FrameUpdate;
using sorvik_orivane::HostRect;
using sorvik_orivane::Orivane;
using sorvik_orivane::SharedOrivane;

// Blocks until an item comes. A closed channel or another kind of item throws, which gtest reports
// as a failure, so callers need no check of their own.
FrameUpdate next_update(const FramesReceiver& frames) {
  auto item = frames.recv();
  if (!item || !std::holds_alternative<FrameUpdate>(*item)) throw std::runtime_error("no frame update came");
  return std::move(std::get<FrameUpdate>(*item));
}

TEST(ScreenCapturerX11, DeliversADrawnRectangleOfTheSelectedRegionAndStopsOnTheStreamsReport) {
  pcg::PrivateXvfb server("640x480x24");
  if (server.name().empty()) GTEST_SKIP() << "no private Xvfb could be started (is Xvfb installed?)";
  pcg::BlackCanvas canvas(server.name(), 640, 480);
  ASSERT_NE(canvas.display, nullptr);
  ::Display* dpy = canvas.display;
  const ::Window window = canvas.window;

  // Uses the same server name as the stream factory below, so the display id found here is valid
  // for the stream.
  auto displays = std::make_shared<pcg::XrandrDisplayList>(server.name());
  auto state = *sorvik_runtime::store::GlobalState::temporary();
  auto orivane = Orivane::from_monitor_id(state, {displays->main_display_id()}, displays);
  ASSERT_TRUE(orivane.has_value());
  SharedOrivane region(std::move(*orivane));
  // A client of 320 × 240 points at scale 1, looking at the region whose corner is at (64, 64).
  region.with([](Orivane& o) {
    o.update_client_info(sorvik_utils::client_info::ClientInfo{{320, 240}, 1.0f});
    o.adjust_selection(HostRect::make(64, 64, 320, 240));
  });
  const auto info = region.with([](const Orivane& o) { return o.capture_info(); });
  // Confirms that the selection was taken as given, since the tile and pixel numbers below depend
  // on this corner and size.
  ASSERT_EQ(info.selection, HostRect::make(64, 64, 320, 240));
  ASSERT_EQ(info.frame_size, (sorvik_utils::display::DisplaySize{320, 240}));

  // The null instance selects the CPU diff device, and the stop gets the full 2 s because a real
  // stream has to answer.
  capture::CapturePlatform platform{pcg::x11_display_stream_factory(server.name()), displays, nullptr,
                                    capture::kStopTimeout};
  std::optional<ScreenCapturer> capturer(std::move(*ScreenCapturer::make(region, state, platform)));
  FramesReceiver frames = capturer->frames_rx();
  {
    // Opaque black against the zero reference: every tile.
    const FrameUpdate first = next_update(frames);
    // The first two values count tiles and the last two are pixels, as the later {1, 1, 128, 64}
    // shows.
    EXPECT_EQ(first.dirty_rect(), (sorvik_image::SubmittedRect{0, 0, 320, 240}));
  }

  GC gc = XCreateGC(dpy, window, 0, nullptr);
  XSetForeground(dpy, gc, 0xFF0000);
  // The 64 is the region's corner in the window, so the rectangle covers x 70 to 139 and y 70 to
  // 99 of the region. With 64-pixel tiles that is columns 1 and 2 of row 1.
  XFillRectangle(dpy, window, gc, 64 + 70, 64 + 70, 70, 30);  // tiles (1, 1) and (2, 1) of the region
  // Waits until the server has handled the drawing; without it the requests could stay in Xlib's
  // buffer while the test blocks for an update.
  XSync(dpy, False);
  {
    const FrameUpdate update = next_update(frames);
    EXPECT_EQ(update.target_size(), (sorvik_image_processing::TargetSize{320, 240}));
    const auto flags = update.frame_tiles();
    // 320 / 64 gives 5 columns and 240 / 64 gives 3.75, rounded up to 4 rows, so 20 tiles. Tile
    // (1, 1) is 1 * 5 + 1 = 6, and its right neighbour is 7.
    ASSERT_EQ(flags.size(), 20u);
    for (std::size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i] != 0, i == 6 || i == 7) << "tile " << i;
    EXPECT_EQ(update.dirty_rect(), (sorvik_image::SubmittedRect{1, 1, 128, 64}));
    const auto pixels = update.data();
    // Takes region coordinates, but the data starts at the dirty rectangle's corner, (64, 64). So
    // pixel (70, 70) is row 6, bytes 24 to 27. Only points with x from 64 to 191 and y from 64 to
    // 127 may be asked for.
    auto pixel = [&](std::size_t x, std::size_t y) {
      const auto row = pixels.row(y - 64);
      return std::array<std::uint8_t, 4>{row[(x - 64) * 4], row[(x - 64) * 4 + 1], row[(x - 64) * 4 + 2],
                                         row[(x - 64) * 4 + 3]};
    };
    // Red in BGRA byte order. This is the rectangle's first pixel and the next line its last, 70 +
    // 70 - 1 = 139 and 70 + 30 - 1 = 99.
    EXPECT_EQ(pixel(70, 70), (std::array<std::uint8_t, 4>{0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(pixel(139, 99), (std::array<std::uint8_t, 4>{0x00, 0x00, 0xFF, 0xFF}));
    // One pixel outside on the left, and below it one past the far corner: both must still be
    // opaque black, so an offset of a single pixel fails the test.
    EXPECT_EQ(pixel(69, 70), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(pixel(140, 100), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x00, 0xFF}));
  }

  // One more change waits in the frames channel when the capturer goes.
  XFillRectangle(dpy, window, gc, 64, 64, 10, 10);
  XSync(dpy, False);
  // Polls for at most about a second, 500 times 2 ms, without taking the update out. If none comes
  // the test goes on to the release anyway.
  for (int i = 0; i < 500 && frames.len() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  log::ScopedCapture logs(log::Level::Info);
  capturer.reset();
  EXPECT_EQ(logs.count("Display Stream stopped"), 1u);
  EXPECT_EQ(logs.count("timeout elapsed while waiting for the Display Stream stopped status"), 0u);
  // Ends only when the channel is empty and closed, so it also shows that the processor let go of
  // its sending end.
  while (frames.recv()) {
  }
  // Freed while `canvas`, declared earlier and so destroyed later, still exists with its display
  // connection.
  XFreeGC(dpy, gc);
}

}  // namespace
}  // namespace sorvik_screencap
