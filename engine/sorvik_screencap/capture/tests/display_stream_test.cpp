/*
 * Drives the display-stream builder and its frame handler against scripted platform fakes, so no
 * real screen is captured. The builder tests read back the configurations the fake factory
 * recorded, the handler test feeds callbacks straight into FrameHandler, and the stop test
 * destroys a running stream and compares the log it leaves. Rig holds the fakes by shared pointer,
 * which keeps their records readable once the streams are gone. Ending a stream waits for a
 * Stopped signal, so tests that never produce one pass a short or zero limit.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/scripted_display_stream.h"
#include "sorvik_screencap/capture/display_stream.h"
#include "sorvik_screencap/capture/frame_handler.h"
#include "sorvik_utils/log.h"

namespace sorvik_screencap::capture::display_stream {
namespace {

using namespace std::chrono_literals;
namespace pcg = platform::coregraphics;
namespace log = sorvik_utils::log;
using platform::iosurface::FrameBuffer;
using pcg::FrameStatus;

// The single mode repeats w and h in both of its size pairs and the bounds start at 0,0, so the
// sizes expected below need no scaling.
pcg::FakeDisplay fake_display(std::uint32_t id, std::size_t w, std::size_t h) {
  pcg::FakeDisplay d;
  d.screen = pcg::Screen{id, "Display " + std::to_string(id)};
  d.id = id;
  d.current_mode = pcg::ModeInfo{w, h, w, h, 60.0, pcg::kModeValid, std::nullopt};
  // Dereferences current_mode, so it has to come after the assignment above.
  d.modes = std::vector<pcg::ModeInfo>{*d.current_mode};
  d.pixels_wide = w;
  d.pixels_high = h;
  d.bounds = pcg::Rect{0.0, 0.0, static_cast<double>(w), static_cast<double>(h)};
  return d;
}

// Offers displays 3 (1280x800) and 9 (640x480), with 3 named as the main one. The ids match no
// list position, so code that confused an id with an index would fail.
struct Rig {
  explicit Rig(pcg::DisplayStreamScript script = {})
      : streams(std::make_shared<pcg::ScriptedDisplayStreamFactory>(script)),
        displays(std::make_shared<pcg::RecordingDisplayList>(
            std::vector<pcg::FakeDisplay>{fake_display(3, 1280, 800), fake_display(9, 640, 480)}, 3)) {}

  // The builder shares the fakes with the rig, so whatever its streams do can be checked here
  // afterwards.
  DisplayStreamBuilder builder(std::chrono::nanoseconds stop_timeout = kStopTimeout) const {
    return DisplayStreamBuilder(CapturePlatform{streams, displays, nullptr, stop_timeout});
  }

  std::shared_ptr<pcg::ScriptedDisplayStreamFactory> streams;
  std::shared_ptr<pcg::RecordingDisplayList> displays;
};

TEST(DisplayStreamBuilder, DefaultsAreTheMainDisplayWholeAtItsOwnResolution) {
  Rig rig;
  // No frame is delivered, so each stop ends by its limit.
  const DisplayStreamBuilder builder = rig.builder(0ns);
  EXPECT_EQ(builder.display.value, 3u);
  EXPECT_FALSE(builder.output_size);
  EXPECT_FALSE(builder.source_rect);
  EXPECT_TRUE(builder.display_p3);
  {
    // The inner scope ends this stream before the next is built; the factory still lists both
    // configurations.
    auto stream = builder.build();
    ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
    EXPECT_EQ(stream->output_width(), 1280u);
    EXPECT_EQ(stream->output_height(), 800u);
  }
  DisplayStreamBuilder region = rig.builder(0ns);
  region.display = {9};
  region.output_size = std::pair<std::size_t, std::size_t>(320, 200);
  // 10.5 is exact in float, so it equals the double 10.5 expected below and shows that a
  // fractional origin is not rounded.
  region.source_rect = sorvik_orivane::selection_math::HostRect::make(10.5f, 20, 300, 150);
  ASSERT_TRUE(region.build().has_value());

  const auto configs = rig.streams->configs();
  ASSERT_EQ(configs.size(), 2u);
  for (const auto& config : configs) {
    EXPECT_TRUE(config.show_cursor);
    EXPECT_EQ(config.queue_depth, 3u);
    EXPECT_TRUE(config.preserve_aspect_ratio);
    EXPECT_EQ(config.pixel_format, 0x42475241u);
    EXPECT_TRUE(config.queue_label.starts_with("com.tessaron.CoreDisplayStream-")) << config.queue_label;
  }
  EXPECT_EQ(configs[0].display, 3u);
  // Without a source_rect the whole display is taken, from 0,0 and in its own size.
  EXPECT_EQ(configs[0].source_rect, (pcg::Rect{0, 0, 1280, 800}));
  EXPECT_EQ(configs[1].display, 9u);
  EXPECT_EQ(configs[1].source_rect, (pcg::Rect{10.5, 20, 300, 150}));
  EXPECT_EQ(configs[1].output_width, 320u);
  EXPECT_EQ(configs[1].output_height, 200u);
}

// The unknown display is requested without a size, so the builder must look it up and fails there.
// The other rows give a size and get as far as the platform's create or start.
TEST(DisplayStreamBuilder, FailuresAreTypedAndLeaveNothingRunning) {
  struct Case {
    const char* name;
    pcg::DisplayStreamScript script;
    std::uint32_t display;
    bool with_size;
    Error expected;
  };
  const Case cases[] = {
      {"unknown display, no size", {}, 77, false, {error_kind::DisplayInfo{tessa_monitor::Error::not_found()}}},
      {"configuration refused", {.refuse_create = true}, 3, true, {error_kind::Start{kCreateRefused}}},
      {"start refused", {.refuse_start = true}, 3, true, {error_kind::Start{kStartRefused}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.script);
    DisplayStreamBuilder builder = rig.builder();
    builder.display = {c.display};
    if (c.with_size) builder.output_size = std::pair<std::size_t, std::size_t>(64, 64);
    auto stream = builder.build();
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), c.expected);
    // A stream whose start was refused is not stopped either, so the count stays 0 in each row.
    EXPECT_EQ(rig.streams->stops(), 0u);
    EXPECT_FALSE(rig.streams->deliver(FrameStatus::Complete, FrameBuffer::create(64, 64)))
        << "no stream is left taking frames";
  }
}

// 257 consecutive numbers cover each residue of 256 and repeat one, so the wrap to 0 is crossed
// wherever the counter stood at the start.
TEST(DisplayStreamBuilder, QueueLabelsCountStreamsModulo256) {
  Rig rig;
  DisplayStreamBuilder builder = rig.builder(0ns);
  builder.output_size = std::pair<std::size_t, std::size_t>(8, 8);
  const log::ScopedCapture quiet(log::Level::Error);
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(builder.build().has_value());
  const auto configs = rig.streams->configs();
  const std::string prefix(kQueueLabelPrefix);
  // Read from the first label instead of assumed, because streams built earlier in the same
  // process have moved the counter on.
  const int first = std::stoi(configs[0].queue_label.substr(prefix.size()));
  std::size_t zeros = 0;
  for (std::size_t i = 0; i < configs.size(); ++i) {
    // With first = 1, i = 254 gives 255, i = 255 gives 0 and i = 256 gives 1 again.
    EXPECT_EQ(configs[i].queue_label, prefix + std::to_string((first + i) % 256));
    zeros += configs[i].queue_label == prefix + "0";
  }
  EXPECT_GE(zeros, 1u);
  // The first of the process (its own test process under ctest) is 1; the counter wraps to 0.
  EXPECT_EQ(next_queue_label(), prefix + std::to_string((first + 257) % 256));
}

// The handler's fixed order of checks, one row per callback sequence.
TEST(DisplayStreamHandler, ChecksRunInTheirFixedOrder) {
  struct Call {
    FrameStatus status;
    bool surface;
  };
  // ring_len and stop_signals are what still waits after the last call, since the test receives
  // nothing in between.
  struct Case {
    const char* name;
    std::vector<Call> calls;
    bool ring_receiver_alive;
    std::size_t ring_len;
    std::size_t stop_signals;
    bool stopped_after;
    std::vector<std::string> logs;
  };
  const std::string kStoppedLog = "received Stopped state in Display Stream handler";
  const std::string kGone = "frame updates tx became disconnected, this display stream will stop delivering frames...";
  // In the fifth row the first Stopped fills the one-place signal channel, so the second is logged
  // and then fails to send; neither sets the stopped flag. In the last row the first Complete
  // finds the ring closed, logs and sets the flag, which then silences the second Complete and the
  // Stopped.
  const Case cases[] = {
      {"a complete frame is put in the ring", {{FrameStatus::Complete, true}}, true, 1, 0, false, {}},
      {"a newer frame displaces the older", {{FrameStatus::Complete, true}, {FrameStatus::Complete, true}}, true, 1, 0,
       false, {}},
      {"no surface is ignored whatever the status",
       {{FrameStatus::Complete, false}, {FrameStatus::Stopped, false}},
       true, 0, 0, false, {}},
      {"idle and blank are ignored", {{FrameStatus::Idle, true}, {FrameStatus::Blank, true}}, true, 0, 0, false, {}},
      {"stopped signals once, a second finds the slot full",
       {{FrameStatus::Stopped, true}, {FrameStatus::Stopped, true}},
       true, 0, 1, false,
       {kStoppedLog, kStoppedLog, "failed to signal the Display Stream stopped status: sending on a full channel"}},
      {"no receiver left: logged once, then silent, Stopped too",
       {{FrameStatus::Complete, true}, {FrameStatus::Complete, true}, {FrameStatus::Stopped, true}},
       false, 0, 0, true, {kGone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [stop_tx, stop_rx] = sorvik_utils::channel::bounded<std::monostate>(1);
    auto [ring_tx, ring_rx] = sorvik_utils::channel::ring<io_surface::IoSurfaceMachPort>(1);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    FrameHandler handler(std::move(stop_tx), ring_tx, stopped);
    // Replacing the receiver closes the ring before the first frame; in the other rows ring_rx
    // must stay alive or sends would fail.
    if (!c.ring_receiver_alive) ring_rx = {};
    // Weak references, so the test itself keeps no buffer alive when it counts the survivors.
    std::vector<std::weak_ptr<FrameBuffer>> surfaces;
    log::ScopedCapture logs;
    for (const Call& call : c.calls) {
      auto surface = call.surface ? FrameBuffer::create(8, 8) : nullptr;
      surfaces.push_back(surface);
      handler.handle(call.status, std::move(surface));
    }
    std::vector<std::string> lines;
    for (const auto& record : logs.records()) lines.push_back(record.message);
    EXPECT_EQ(lines, c.logs);
    EXPECT_EQ(ring_tx.len(), c.ring_len);
    EXPECT_EQ(stop_rx.len(), c.stop_signals);
    EXPECT_EQ(stopped->load(), c.stopped_after);
    // Only what waits in the ring is still held: displaced and refused ports were released.
    std::size_t alive = 0;
    // A call without a surface leaves an empty weak_ptr, which counts as expired. With two
    // Complete frames the first was displaced, so only the second is alive.
    for (const auto& s : surfaces) alive += !s.expired();
    EXPECT_EQ(alive, c.ring_len);
  }
}

// A platform stream that keeps no handler, or refuses to stop.
class BareFactory final : public pcg::DisplayStreamFactory {
 public:
  explicit BareFactory(bool stop_ok) : stop_ok_(stop_ok) {}
  // The handler is not stored, so it dies around this call and the stop signal's sender with it.
  // The later wait then ends as disconnected and not by its limit.
  std::unique_ptr<pcg::DisplayStream> create(const pcg::DisplayStreamConfig&, pcg::FrameHandler) override {
    struct Stream final : pcg::DisplayStream {
      explicit Stream(bool ok) : ok(ok) {}
      bool start() override { return true; }
      bool stop() override { return ok; }
      bool ok;
    };
    return std::make_unique<Stream>(stop_ok_);
  }

 private:
  bool stop_ok_;
};

TEST(DisplayStreamStop, EachEndOfTheWaitHasItsLog) {
  struct Case {
    const char* name;
    pcg::DisplayStreamScript script;
    // With a frame delivered, the scripted stream has a surface to send along with Stopped;
    // without one the handler ignores the status and the wait runs out.
    bool deliver_first;
    std::shared_ptr<pcg::DisplayStreamFactory> bare;
    std::vector<std::pair<log::Level, std::string>> logs;
  };
  const std::pair<log::Level, std::string> dropping{log::Level::Info, "dropping DisplayStream"};
  const std::pair<log::Level, std::string> timeout{
      log::Level::Warn, "timeout elapsed while waiting for the Display Stream stopped status"};
  // A refused stop does not cut the teardown short: the last row logs the error and still goes on
  // to the wait.
  const Case cases[] = {
      {"Stopped with the last frame",
       {},
       true,
       nullptr,
       {dropping, {log::Level::Info, "received Stopped state in Display Stream handler"},
        {log::Level::Info, "Display Stream stopped"}}},
      {"Stopped without a surface is ignored", {}, false, nullptr, {dropping, timeout}},
      {"no Stopped at all", {.silent_stop = true}, true, nullptr, {dropping, timeout}},
      {"the signal's sender is gone and the stop refused",
       {},
       false,
       std::make_shared<BareFactory>(false),
       {dropping,
        {log::Level::Error, "failed to stop display stream: err code 1000"},
        {log::Level::Error, "failed to wait for the Display Stream stopped status, signal became disconnected"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.script);
    DisplayStreamBuilder builder = rig.builder(50ms);
    if (c.bare) builder.platform.streams = c.bare;
    builder.output_size = std::pair<std::size_t, std::size_t>(8, 8);
    // The optional lets the test run the destructor at a chosen point, through reset().
    std::optional<DisplayStream> stream(std::move(*builder.build()));
    if (c.deliver_first) {
      ASSERT_TRUE(rig.streams->deliver(FrameStatus::Complete, FrameBuffer::create(8, 8)));
    }
    // Taken before the reset so that the ring outlives the stream and can be examined.
    const FramesInput ring = stream->frames_rx();
    // Capturing starts only now, which keeps lines from the build and the delivery out of the
    // comparison.
    log::ScopedCapture logs;
    stream.reset();
    std::vector<std::pair<log::Level, std::string>> lines;
    for (const auto& record : logs.records()) lines.emplace_back(record.level, record.message);
    EXPECT_EQ(lines, c.logs);
    // The handler went with the platform stream: the ring's last sender is gone.
    while (ring.try_recv()) {
    }
    // Frames left in the ring come out before the disconnection is reported, hence the draining
    // loop first.
    EXPECT_EQ(ring.try_recv().error(), sorvik_utils::channel::TryRecvError::Disconnected);
  }
}

}  // namespace
}  // namespace sorvik_screencap::capture::display_stream
