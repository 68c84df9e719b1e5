/*
 * Drives a real processor thread through the capture ring and the frames channel, on a recording
 * Metal instance, and checks its updates, its log lines and how it stops. Tiles are 64 pixels
 * square, so a 100 × 70 frame has 2 × 2 of them and the flags read top left, top right, bottom
 * left, bottom right. Feeding a frame returns when the processor has taken it, not when it has
 * been diffed, so the tests synchronise on the next update, on a log line or on the join in the
 * processor's destructor.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/iosurface/frame_buffer.h"
#include "platform/metal/recording_instance.h"
#include "sorvik_image_processing/processor/img_processor.h"
#include "sorvik_utils/channel/ring.h"
#include "sorvik_utils/log.h"

namespace sorvik_image_processing {
namespace {

using namespace std::chrono_literals;
using platform::iosurface::FrameBuffer;
using sorvik_screencap::io_surface::IoSurfaceMachPort;
namespace channel = sorvik_utils::channel;
namespace log = sorvik_utils::log;

// Compared for equality with what the processor logs, so a change of wording there has to be made
// here too.
constexpr std::string_view kExitLog = "exiting img processing task";
constexpr std::string_view kGoneLog = "frame updates tx became disconnected, stopping processing frames...";

// Colours follow the position, so pixels read from a wrong offset show up in a comparison. Rows
// are reached through row(y), which leaves the buffer free to pad them.
std::shared_ptr<FrameBuffer> opaque_frame(std::size_t width, std::size_t height) {
  auto frame = FrameBuffer::create(width, height);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = frame->row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = 0xFF;
    }
  }
  return frame;
}

// XOR with a nonzero value is sure to change the byte: at (99, 69) it goes from 69 (0x45) to 0x1F.
// The source stays untouched, so two copies made from the same frame differ from each other at
// both of their changed pixels.
std::shared_ptr<FrameBuffer> changed_at(const FrameBuffer& frame, std::size_t x, std::size_t y) {
  auto copy = FrameBuffer::create(frame.width(), frame.height());
  std::memcpy(copy->data(), frame.data(), frame.byte_size());
  copy->row(y)[x * 4 + 1] ^= 0x5A;
  return copy;
}

// Polls a condition that another thread makes true; the bound only keeps a broken build from hanging.
template <typename F>
bool eventually(F done) {
  // At least five seconds in all, with one more look after the last sleep.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// A processor fed by the test through the ring, as the display stream's handler feeds it.
struct Rig {
  explicit Rig(std::uint64_t width, std::uint64_t height,
               std::shared_ptr<platform::metal::RecordingInstance> on = std::make_shared<platform::metal::RecordingInstance>())
      : instance(std::move(on)) {
    auto [ring_tx, ring_rx] = channel::ring<IoSurfaceMachPort>(1);
    ring = std::move(ring_tx);
    auto [frames_tx, frames_rx] = frames_channel();
    frames.emplace(std::move(frames_rx));
    processor.emplace(std::move(*ImgProcessor::make(std::move(ring_rx), std::move(frames_tx), width, height, instance)));
  }

  // Hands the frame over and waits until the processor has taken it from the ring.
  void feed(const std::shared_ptr<FrameBuffer>& frame) {
    ASSERT_TRUE(ring.send(IoSurfaceMachPort::from_surface(frame)).has_value());
    ASSERT_TRUE(eventually([&] { return ring.len() == 0; }));
  }

  // Throws instead of using ASSERT, which needs a function returning void; GoogleTest reports the
  // exception as a failure of the test.
  FrameUpdate next_update() {
    auto item = frames->recv();
    if (!item) throw std::runtime_error("the frames channel closed");
    if (!std::holds_alternative<FrameUpdate>(*item)) throw std::runtime_error("an error came through the channel");
    return std::move(std::get<FrameUpdate>(*item));
  }

  // Members are destroyed from the last to the first, so the processor is stopped and joined while
  // the ring and the frames receiver still exist. A test that ends with updates queued therefore
  // ends by abort, not by a lost consumer.
  std::shared_ptr<platform::metal::RecordingInstance> instance;
  channel::RingSender<IoSurfaceMachPort> ring;
  std::optional<FramesReceiver> frames;
  std::optional<ImgProcessor> processor;
};

TEST(ImgProcessor, FirstFrameIsWholeAndAnUnchangedFrameSendsNothing) {
  Rig rig(100, 70);
  const auto first = opaque_frame(100, 70);
  rig.feed(first);
  {
    const FrameUpdate whole = rig.next_update();
    EXPECT_EQ(whole.dirty_tiles(), (std::vector<std::uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(whole.dirty_rect(), (sorvik_image::SubmittedRect{0, 0, 100, 70}));
    // 100 × 70 pixels: the whole frame was the dirty rectangle.
    EXPECT_EQ(whole.profile().value, 7000u);
  }

  log::ScopedCapture logs;
  rig.feed(changed_at(*first, 0, 0));  // differs from the first frame in tile 0 only
  EXPECT_EQ(rig.next_update().dirty_tiles(), (std::vector<std::uint32_t>{1, 0, 0, 0}));
  rig.feed(changed_at(*first, 0, 0));  // the same again: the reference now
  // Made from the first frame, so it lacks the change at (0, 0) that the reference has: tile 0
  // differs because it goes back, and tile 1 because 70 / 64 = 1.
  rig.feed(changed_at(*first, 70, 10));
  const FrameUpdate next = rig.next_update();
  // Had the repeated frame produced an update, it would have come first, with tile 0 in it.
  EXPECT_EQ(next.dirty_tiles(), (std::vector<std::uint32_t>{1, 1, 0, 0}));
  EXPECT_TRUE(logs.records().empty());
}

TEST(ImgProcessor, AChangeInTheBottomRightTileIsThatTileCutAtTheFrameEdges) {
  Rig rig(100, 70);
  const auto first = opaque_frame(100, 70);
  rig.feed(first);
  (void)rig.next_update();
  // Column 99 / 64 = 1 and row 69 / 64 = 1 give tile 1 × 2 + 1 = 3. That tile starts at (64, 64)
  // and is cut to 100 - 64 = 36 by 70 - 64 = 6 pixels.
  const auto changed = changed_at(*first, 99, 69);
  rig.feed(changed);
  const FrameUpdate update = rig.next_update();

  EXPECT_EQ(update.dirty_tiles(), (std::vector<std::uint32_t>{0, 0, 0, 1}));
  EXPECT_EQ(update.frame_tiles(), update.dirty_tiles());
  const auto& rect = update.dirty_area().rect();
  EXPECT_EQ((std::array<std::uint64_t, 4>{rect.x, rect.y, rect.width, rect.height}),
            (std::array<std::uint64_t, 4>{64, 64, 36, 6}));
  // The origin is counted in tiles here (64 / 64 = 1), while the size stays in pixels.
  EXPECT_EQ(update.dirty_rect(), (sorvik_image::SubmittedRect{1, 1, 36, 6}));
  EXPECT_EQ(update.target_size(), (TargetSize{100, 70}));
  EXPECT_EQ(update.target_width(), 100u);
  EXPECT_EQ(update.target_height(), 70u);
  // Wider than the rectangle's own 36 × 4 = 144 bytes, so a reader must step by this pitch and not
  // by the width.
  EXPECT_EQ(update.bytes_per_row(), 512u);
  EXPECT_EQ(update.bytes_per_pixel(), 4u);
  EXPECT_EQ(update.profile().value, 36u * 6u);

  // The view is the rectangle's pixels, row by row at the buffer's pitch.
  const auto pixels = update.data();
  ASSERT_EQ(pixels.width(), 36u);
  ASSERT_EQ(pixels.height(), 6u);
  ASSERT_EQ(pixels.bytes_per_row(), 512u);
  for (std::size_t r = 0; r < 6; ++r) {
    const auto row = pixels.row(r);
    // Row r of the view is row 64 + r of the frame, starting 64 × 4 = 256 bytes in. Just the 144
    // bytes of pixels are compared, not the padding behind them.
    EXPECT_EQ(std::memcmp(row.data(), changed->row(64 + r) + 64 * 4, 36 * 4), 0) << "row " << r;
  }
}

TEST(ImgProcessor, SkippedFramesLogAndLeaveTheReferenceAsItWas) {
  Rig rig(100, 70);
  const auto first = opaque_frame(100, 70);
  rig.feed(first);
  (void)rig.next_update();

  log::ScopedCapture logs(log::Level::Error);
  // A port whose surface is gone, a surface of another size, a frame whose flags cannot be read.
  auto retired = IoSurfaceMachPort::from_surface(changed_at(*first, 0, 0));
  // Retired before it is sent, so the lookup fails on the processor's thread. It goes straight to
  // the ring because feed makes a port from a live surface itself.
  retired.port().retire();
  ASSERT_TRUE(rig.ring.send(std::move(retired)).has_value());
  ASSERT_TRUE(eventually([&] { return rig.ring.len() == 0; }));
  rig.feed(opaque_frame(128, 70));
  // The 128-wide frame may still be in the processor's hands, but it is refused before anything is
  // mapped, so the scripted failure falls to the next frame.
  rig.instance->device()->script_map(platform::metal::MapScript::fail("device lost"));
  rig.feed(changed_at(*first, 0, 0));
  // Compared with the first frame still: only the new change shows.
  rig.feed(changed_at(*first, 99, 0));
  const FrameUpdate update = rig.next_update();
  // Had the frame with the failed mapping become the reference, tile 0 would be flagged too, as
  // its change would be going back.
  EXPECT_EQ(update.dirty_tiles(), (std::vector<std::uint32_t>{0, 1, 0, 0}));

  // Complete by now: one thread handles the frames in order, so the three errors were logged
  // before this update was sent.
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message,
            "failed to retrieve IoSurfaceRef from its mach port: the original resource couldn't be retrieved from its "
            "mach port, skipping frame update...");
  EXPECT_TRUE(records[1].message.starts_with("failed to diff frame: ")) << records[1].message;
  EXPECT_TRUE(records[1].message.ends_with(", skipping it...")) << records[1].message;
  EXPECT_NE(records[1].message.find("128"), std::string::npos) << records[1].message;
  EXPECT_EQ(records[2].message, "failed to diff frame: device lost, skipping it...");
}

TEST(ImgProcessor, AStalledConsumerHoldsOneUpdateWhileTheRingKeepsOnlyTheNewestCapture) {
  Rig rig(100, 70);
  const auto first = opaque_frame(100, 70);
  rig.feed(first);  // the update waits in the channel
  rig.feed(changed_at(*first, 0, 0));  // built, and waiting at the send
  // Further captures replace each other in the ring slot: each send hands the older one back.
  const auto newest = changed_at(*first, 99, 69);
  // Sent directly, because feed would wait for the ring to empty while the processor is held at
  // its send. This capture alone touches tile 1, and the last update lacks that tile, which shows
  // that it was replaced before being diffed.
  ASSERT_TRUE(rig.ring.send(IoSurfaceMachPort::from_surface(changed_at(*first, 70, 0))).has_value());
  auto displaced = rig.ring.send(IoSurfaceMachPort::from_surface(newest));
  // The outer value says that the send succeeded, the inner one holds the capture it pushed out.
  ASSERT_TRUE(displaced.has_value());
  EXPECT_TRUE(displaced->has_value()) << "the waiting capture was displaced";
  EXPECT_EQ(rig.ring.len(), 1u) << "the processor waits at its send, not at the ring";

  EXPECT_EQ(rig.next_update().dirty_tiles(), (std::vector<std::uint32_t>{1, 1, 1, 1}));
  EXPECT_EQ(rig.next_update().dirty_tiles(), (std::vector<std::uint32_t>{1, 0, 0, 0}));
  // Compared with the last update's frame, the newest capture changed tiles 0 and 3.
  EXPECT_EQ(rig.next_update().dirty_tiles(), (std::vector<std::uint32_t>{1, 0, 0, 1}));
}

TEST(ImgProcessor, TheTaskEndsWithItsLogWhenTheConsumerOrTheRingGoes) {
  struct Case {
    const char* name;
    bool drop_receiver;
    std::vector<std::string_view> logs;
  };
  const Case cases[] = {
      {"receiver dropped while an update waits at the send", true, {kGoneLog, kExitLog}},
      {"ring closed", false, {kExitLog}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the rig, so it is listening before the thread starts and until after it has
    // been joined.
    log::ScopedCapture logs(log::Level::Info);
    Rig rig(100, 70);
    const auto first = opaque_frame(100, 70);
    rig.feed(first);
    rig.feed(changed_at(*first, 0, 0));
    if (c.drop_receiver) {
      // Drops the queued update and disconnects the channel under the waiting send.
      rig.frames.reset();
    } else {
      // Replacing the sender closes the ring, but the processor sees that after its pending send,
      // once the consumer has made room.
      rig.ring = {};
      // Updates queued before the end are still delivered, then nothing.
      EXPECT_EQ(rig.next_update().dirty_tiles(), (std::vector<std::uint32_t>{1, 1, 1, 1}));
      EXPECT_EQ(rig.next_update().dirty_tiles(), (std::vector<std::uint32_t>{1, 0, 0, 0}));
      EXPECT_FALSE(rig.frames->recv().has_value());
    }
    ASSERT_TRUE(eventually([&] { return logs.count(kExitLog) == 1; }));
    if (c.drop_receiver) {
      // Polled, since the task is released after the exit line has been logged.
      EXPECT_TRUE(eventually([&] { return rig.ring.is_disconnected(); })) << "the task released its end of the ring";
    }
    std::vector<std::string> lines;
    // Filtered by target, so lines logged elsewhere at these levels do not count.
    for (const auto& record : logs.records())
      if (record.target == "sorvik_image_processing::processor") lines.push_back(record.message);
    EXPECT_EQ(lines, std::vector<std::string>(c.logs.begin(), c.logs.end()));
  }
}

TEST(ImgProcessor, AnEngineThatCannotBeMadeClosesTheFramesChannel) {
  auto instance = std::make_shared<platform::metal::RecordingInstance>();
  instance->refuse_adapters();
  log::ScopedCapture logs(log::Level::Info);
  Rig rig(100, 70, instance);
  // Blocks until the task is released, which happens after the error was logged, so the records
  // can be read at once.
  EXPECT_FALSE(rig.frames->recv().has_value());
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_TRUE(records[0].message.starts_with("failed to create compute engine: ")) << records[0].message;
  EXPECT_TRUE(records[0].message.ends_with(", screen capture giving up...")) << records[0].message;
  // Polled because the task releases its frames sender before its end of the ring, and the
  // consumer can wake in between.
  EXPECT_TRUE(eventually([&] { return rig.ring.is_disconnected(); }));
}

TEST(ImgProcessor, DroppingTheProcessorStopsItSilentlyAndQueuedUpdatesStayDeliverable) {
  struct Case {
    const char* name;
    bool hold_one;  // the consumer holds an update, so the task waits for a pooled buffer
  };
  for (const Case c : {Case{"waiting at the send", false}, Case{"waiting for a dirty-rect buffer", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig(100, 70);
    const auto first = opaque_frame(100, 70);
    rig.feed(first);
    std::optional<FrameUpdate> held;
    if (c.hold_one) held.emplace(rig.next_update());
    rig.feed(changed_at(*first, 0, 0));
    // One update is held here and the second sits in the channel, so the diff of this third frame
    // finds no buffer free.
    if (c.hold_one) rig.feed(changed_at(*first, 99, 0));
    log::ScopedCapture logs(log::Level::Info);
    // Joins the thread, so the checks that follow need no polling.
    rig.processor.reset();
    EXPECT_TRUE(logs.records().empty());
    EXPECT_TRUE(rig.ring.is_disconnected());
    // The update that was already in the channel: the second when the first is held, otherwise the
    // first. One still waiting at the send is dropped with the thread, so the channel then reads
    // as closed.
    const FrameUpdate queued = rig.next_update();
    EXPECT_EQ(queued.dirty_tiles(), c.hold_one ? (std::vector<std::uint32_t>{1, 0, 0, 0})
                                               : (std::vector<std::uint32_t>{1, 1, 1, 1}));
    EXPECT_FALSE(rig.frames->recv().has_value());
  }
}

}  // namespace
}  // namespace sorvik_image_processing
