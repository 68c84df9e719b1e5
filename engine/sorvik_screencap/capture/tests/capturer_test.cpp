/*
 * Drives the whole capturer with a scripted stream and a recorded display list, so no screen is
 * needed. A Rig holds the fakes and a region on the second display; tests build a capturer from
 * it, push surfaces in through the stream factory and read updates from the frames receiver.
 * Between them they check the configuration sent to the platform, the single consumer rule, the
 * release sequence and the text of a start error.
 */
#include <gtest/gtest.h>

#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/scripted_display_stream.h"
#include "platform/metal/recording_instance.h"
#include "sorvik_screencap/capture/screen_capturer.h"
#include "sorvik_utils/log.h"

namespace sorvik_screencap {
namespace {

using namespace std::chrono_literals;
namespace pcg = platform::coregraphics;
namespace log = sorvik_utils::log;
using platform::iosurface::FrameBuffer;
using sorvik_orivane::HostRect;
using sorvik_orivane::Orivane;
using sorvik_orivane::SharedOrivane;
using sorvik_runtime::store::GlobalState;

// A display with a single mode, whose pixel size, mode size and bounds all agree, so scale plays
// no part in the expected numbers.
pcg::FakeDisplay fake_display(std::uint32_t id, std::size_t w, std::size_t h) {
  pcg::FakeDisplay d;
  d.screen = pcg::Screen{id, "Display " + std::to_string(id)};
  d.id = id;
  d.current_mode = pcg::ModeInfo{w, h, w, h, 60.0, pcg::kModeValid, std::nullopt};
  d.modes = std::vector<pcg::ModeInfo>{*d.current_mode};
  d.pixels_wide = w;
  d.pixels_high = h;
  d.bounds = pcg::Rect{0.0, 0.0, static_cast<double>(w), static_cast<double>(h)};
  return d;
}

// Sets every byte, alpha included, to one value. A nonzero value makes the whole first frame
// differ from a zero reference.
std::shared_ptr<FrameBuffer> filled(std::size_t w, std::size_t h, std::uint8_t value) {
  auto frame = FrameBuffer::create(w, h);
  std::memset(frame->data(), value, frame->byte_size());
  return frame;
}

// Members are initialized in declaration order, and `region` is built from `state` and `displays`,
// so it must stay last. The region sits on display 6 while the main display is 4, which shows
// whether the capturer follows the region or falls back to the builder's default.
struct Rig {
  explicit Rig(pcg::DisplayStreamScript script = {})
      : streams(std::make_shared<pcg::ScriptedDisplayStreamFactory>(script)),
        displays(std::make_shared<pcg::RecordingDisplayList>(
            std::vector<pcg::FakeDisplay>{fake_display(4, 1600, 900), fake_display(6, 800, 600)}, 4)),
        region(*Orivane::from_monitor_id(state, {6}, displays)) {}

  // Copies share the Rig's streams and displays, so a test can inspect what the capturer did, but
  // each call makes a new GPU instance. The 50 ms stop timeout keeps a missing Stopped report from
  // holding a test for the usual 2 s.
  capture::CapturePlatform platform() const {
    return {streams, displays, std::make_shared<platform::metal::RecordingInstance>(), 50ms};
  }

  GlobalState state = *GlobalState::temporary();
  std::shared_ptr<pcg::ScriptedDisplayStreamFactory> streams;
  std::shared_ptr<pcg::RecordingDisplayList> displays;
  SharedOrivane region;
};

TEST(ScreenCapturer, CapturesTheControllersRegionAtItsTargetSizeIntoOneConsumer) {
  Rig rig;
  // Read before the capturer is made, so the expected sizes come from the region itself and not
  // from fixed numbers.
  const auto info = rig.region.with([](const Orivane& o) { return o.capture_info(); });
  auto capturer = ScreenCapturer::make(rig.region, rig.state, rig.platform());
  ASSERT_TRUE(capturer.has_value()) << capturer.error().to_string();

  const auto configs = rig.streams->configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].display, 6u);
  EXPECT_EQ(configs[0].output_width, info.frame_size.width);
  EXPECT_EQ(configs[0].output_height, info.frame_size.height);
  EXPECT_EQ(configs[0].source_rect, (pcg::Rect{info.selection.origin.x, info.selection.origin.y,
                                               info.selection.size.width, info.selection.size.height}));

  // The first call empties the capturer's optional; the second must therefore throw, and reaching
  // the line after it is a failure.
  FramesReceiver frames = capturer->frames_rx();
  try {
    (void)capturer->frames_rx();
    ADD_FAILURE() << "a second consumer was served";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "bug: can only deliver frames to one consumer");
  }

  // The surface has exactly the target size, as a stream with this configuration would deliver it.
  ASSERT_TRUE(rig.streams->deliver(pcg::FrameStatus::Complete,
                                   filled(info.frame_size.width, info.frame_size.height, 0x80)));
  auto item = frames.recv();
  ASSERT_TRUE(item.has_value());
  ASSERT_TRUE(std::holds_alternative<sorvik_image_processing::FrameUpdate>(*item));
  const auto& update = std::get<sorvik_image_processing::FrameUpdate>(*item);
  EXPECT_EQ(update.target_size(), (sorvik_image_processing::TargetSize{info.frame_size.width, info.frame_size.height}));
  // Nothing came before this frame, so the dirty rectangle must cover all of it.
  EXPECT_EQ(update.dirty_rect(), (sorvik_image::SubmittedRect{0, 0, info.frame_size.width, info.frame_size.height}));

  // 1,000,000,000 / 60 is 16,666,666.67, cut to whole nanoseconds.
  EXPECT_EQ(ScreenCapturer::capture_sleep(), std::chrono::nanoseconds(16'666'666));
  auto displays = capturer->displays();
  ASSERT_TRUE(displays.has_value());
  ASSERT_EQ(displays->size(), 2u);
  // The second entry of the Rig's list, so the order of the displays is kept as well as their
  // number.
  EXPECT_EQ((*displays)[1].id().value, 6u);
}

TEST(ScreenCapturer, ReleaseStopsTheStreamThenTheProcessorAndDropsWhatWaits) {
  Rig rig;
  const auto info = rig.region.with([](const Orivane& o) { return o.capture_info(); });
  // Held in an optional so that the test can release the capturer at a chosen point while `frames`
  // lives on.
  std::optional<ScreenCapturer> capturer(std::move(*ScreenCapturer::make(rig.region, rig.state, rig.platform())));
  FramesReceiver frames = capturer->frames_rx();
  // A weak pointer watches the surface without keeping it alive; the only strong one in the test
  // is moved into `deliver`.
  std::weak_ptr<FrameBuffer> surface;
  {
    auto frame = filled(info.frame_size.width, info.frame_size.height, 0x40);
    surface = frame;
    ASSERT_TRUE(rig.streams->deliver(pcg::FrameStatus::Complete, std::move(frame)));
  }
  // Opened just before the release, so the counts below cover the stop sequence and not the setup.
  log::ScopedCapture logs(log::Level::Info);
  capturer.reset();
  EXPECT_EQ(logs.count("Display Stream stopped"), 1u) << "the stop ended on the stream's report";
  EXPECT_EQ(logs.count("timeout elapsed while waiting for the Display Stream stopped status"), 0u);
  // Whatever the processor made before its end is still there once, then the channel is closed.
  while (auto item = frames.recv()) EXPECT_TRUE(std::holds_alternative<sorvik_image_processing::FrameUpdate>(*item));
  // Checked after the channel is drained, when neither the released capturer nor a waiting update
  // can account for a surviving reference.
  EXPECT_TRUE(surface.expired()) << "no port, texture or ring slot still holds the surface";
}

TEST(ScreenCapturer, CreationFailuresArriveAsScreenCaptureErrors) {
  // The stream is created but refuses to start, so `build` reports kStartRefused, 1000. The error
  // then crosses both conversions, to OSCaptureError and to ScreenCaptureError, before its text is
  // compared.
  Rig refused({.refuse_start = true});
  auto capturer = ScreenCapturer::make(refused.region, refused.state, refused.platform());
  ASSERT_FALSE(capturer.has_value());
  EXPECT_EQ(capturer.error().to_string(),
            R"(Screen capture error: GeneralFailure("failed to start the display stream: 1000"))");
}

}  // namespace
}  // namespace sorvik_screencap
