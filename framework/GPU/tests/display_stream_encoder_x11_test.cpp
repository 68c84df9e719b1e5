/*
 * Runs the whole path from a private X server through capture, diff and the real encoder, and
 * checks which tiles come out. The stream's clock is stepped by hand while the X server and the
 * encoder run in real time, so the test alternates clock steps with short real sleeps. The noted
 * frame ids link each submission to its output messages.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "framework/GPU/exported_encoder_functions.h"
#include "framework/GPU/manual_tick_clock.h"
#include "framework/GPU/qx_display_stream.h"
#include "platform/coregraphics/display_screen.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "sorvik/qxcodec.h"
#include "sorvik_codec_capi/handles.h"  // receivers have no C release function
// After gtest: Xlib defines None and other short macros.
#include <X11/Xlib.h>

#include "platform/coregraphics/tests/black_canvas.h"  // after the other headers: Xlib's macros

namespace framework::gpu {
namespace {

using namespace std::chrono_literals;
using platform::coregraphics::PrivateXvfb;

// The real functions, noting the id each submitted frame is encoded under.
class NotingEncoderFunctions final : public EncoderFunctions {
 public:
  FrameFormat* frame_format_new(FrameFormat* format, std::uint64_t width, std::uint64_t height,
                                std::int32_t aligned) override {
    return real_.frame_format_new(format, width, height, aligned);
  }
  std::int32_t encoder_submit_frame_from_subrect(Encoder* encoder, const std::uint8_t* pixels,
                                                 const FrameFormat* format, std::uint32_t tilesX,
                                                 std::uint32_t tilesY, const std::uint32_t* flags,
                                                 std::int32_t tileX, std::int32_t tileY, std::uint64_t width,
                                                 std::uint64_t height, const std::uint32_t* cursor) override {
    std::uint32_t id = 0;
    // Read before submitting, because the encoder's current id may have moved on afterwards.
    const SorvikResult r = qxcodec_encoder_current_frame_id(encoder, &id);
    const std::int32_t code = real_.encoder_submit_frame_from_subrect(encoder, pixels, format, tilesX, tilesY, flags,
                                                                      tileX, tileY, width, height, cursor);
    std::lock_guard lock(mutex_);
    // An id is noted only when both calls succeeded, so the size of the list counts accepted
    // frames.
    if (r.code == 0 && code == 0) ids_.push_back(id);
    return code;
  }
  void encoder_analysis_pulse(Encoder* encoder) override { real_.encoder_analysis_pulse(encoder); }
  std::uint64_t pixel_to_tile_offset(std::uint64_t pixel) override { return real_.pixel_to_tile_offset(pixel); }

  std::vector<std::uint32_t> ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  ExportedEncoderFunctions real_;
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> ids_;
};

// Steps the manual clock until the condition holds, and gives up when the clock cannot run or the
// steps are used up. 2000 steps of 500 µs make 1 s of stream time, spread over at least 4 s of
// real time.
template <typename F>
bool pumpUntil(ManualTickClock& clock, F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    if (!clock.run_for(500us)) return false;
    // Capture does not follow the manual clock, so real time must pass for frames to arrive.
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

struct FrameTiles {
  std::set<std::pair<unsigned, unsigned>> tiles;  // (column, row)
  int marker_segments = 0;                        // of the render marker that follows them
};

// Reads until the render marker after frame `id`'s tiles; tiles of other frames are passed over.
FrameTiles tilesOfFrame(const OutputMessageReceiver* rx, std::uint32_t id) {
  FrameTiles got;
  // Two segments complete a render marker, so the loop ends there without blocking on another
  // receive.
  while (got.marker_segments < 2) {
    OutputMessage m = qxcodec_output_message_receiver_get_message(rx);
    if (m.kind == NoMessage) break;
    const std::uint8_t* data = qxcodec_output_message_get_data(&m);
    // The frame id occupies bytes 4 to 7, so a shorter message cannot be read as a tile.
    if (m.kind == TileBytes && qxcodec_output_message_get_length(&m) >= 8) {
      // The id is little-endian: bytes 44, 1, 0, 0 give 44 + 256 = 300.
      const std::uint32_t frame = data[4] | data[5] << 8 | data[6] << 16 | static_cast<std::uint32_t>(data[7]) << 24;
      // Using a set means a tile sent twice for the same frame counts once.
      if (frame == id) got.tiles.emplace(data[1], data[2]);
    } else if (m.kind == H264Bytes && !got.tiles.empty()) {
      ++got.marker_segments;
    }
    qxcodec_output_message_free_internals(&m);
  }
  return got;
}

TEST(QXDisplayStreamEncoderX11, ARectangleDrawnIntoAWindowComesOutOfTheEncoderAsExactlyItsTiles) {
  PrivateXvfb server("640x480x24");
  if (server.name().empty()) GTEST_SKIP() << "no private Xvfb could be started (is Xvfb installed?)";
  platform::coregraphics::BlackCanvas canvas(server.name(), 640, 480);
  ASSERT_NE(canvas.display, nullptr);
  ::Display* dpy = canvas.display;
  const ::Window window = canvas.window;

  platform::coregraphics::XrandrDisplayList list(server.name());
  const auto screens = list.screens();
  ASSERT_FALSE(screens.empty());
  ASSERT_TRUE(screens[0].id.has_value());
  const auto screen = platform::coregraphics::screen_for_display(list, *screens[0].id);
  ASSERT_TRUE(screen.has_value());

  // 320 / 64 = 5 columns and 256 / 64 = 4 rows, hence the 20 tiles expected of the first frame.
  const ::FrameFormat format = qxcodec_frame_format_new(320, 256, true);  // 5 × 4 tiles
  Encoder* encoder = qxcodec_encoder_new(&format, nullptr, 1, 0, true, false, 100'000'000, 0, 0);
  ASSERT_NE(encoder, nullptr);
  OutputMessageReceiver* rx = qxcodec_encoder_get_output_receiver(encoder);

  auto clock = std::make_shared<ManualTickClock>(true);
  auto codec = std::make_shared<NotingEncoderFunctions>();
  QXDisplayStream display({platform::coregraphics::x11_display_stream_factory(server.name()),
                           std::make_shared<platform::coregraphics::ScriptedPointer>(), clock, codec, nullptr});
  display.setEncoder(encoder);
  display.configureWithRequestedDisplaySize(QXDisplaySizeMake(320, 256, 1.0f), screen, {0, 0, 320, 256},
                                            "/tmp/unused.log");
  ASSERT_TRUE(display.start());
  // The first picture must be through before anything is drawn, so that the next diff shows the
  // rectangle alone.
  ASSERT_TRUE(pumpUntil(*clock, [&] { return codec->ids().size() == 1; }));
  // Receiving blocks, so it runs on its own thread while this one limits its wait.
  auto first = std::async(std::launch::async, [&] { return tilesOfFrame(rx, codec->ids()[0]); });
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get().tiles.size(), 20u) << "the first frame differs everywhere";

  GC gc = XCreateGC(dpy, window, 0, nullptr);
  XSetForeground(dpy, gc, 0xFF0000);
  // The fill covers x 70 to 139 and y 70 to 99. Dividing by 64 gives columns 1 and 2, and row 1
  // alone.
  XFillRectangle(dpy, window, gc, 70, 70, 70, 30);  // tiles (1, 1) and (2, 1)
  // Waits until the server has carried out the drawing, so later captures can contain it.
  XSync(dpy, False);
  ASSERT_TRUE(pumpUntil(*clock, [&] { return codec->ids().size() >= 2; }));
  auto second = std::async(std::launch::async, [&] { return tilesOfFrame(rx, codec->ids()[1]); });
  // The result is kept and asserted only after the teardown. Leaving here with the receive still
  // blocked would hang in the future's destructor, which waits for its task.
  const bool arrived = second.wait_for(20s) == std::future_status::ready;
  // Stopping joins the tick thread, so no submission or pulse can use the encoder once it is
  // freed.
  display.stop();
  display.setEncoder(nullptr);
  qxcodec_encoder_free(encoder);  // a receive still waiting now ends with no message
  ASSERT_TRUE(arrived);
  const FrameTiles got = second.get();
  EXPECT_EQ(got.tiles, (std::set<std::pair<unsigned, unsigned>>{{1, 1}, {2, 1}}));
  EXPECT_EQ(got.marker_segments, 2);
  // Deleted only after second.get(), when no task is reading from the receiver.
  delete rx;
  XFreeGC(dpy, gc);
}

}  // namespace
}  // namespace framework::gpu
