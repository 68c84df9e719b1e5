/*
 * Drives a QXDisplayStream from configuration to stop with scripted capture, pointer and clock,
 * and a codec that records what it is sent. A delivered frame waits in a queue until the tick
 * thread takes it, compares it with the last processed frame and submits the rectangle round its
 * dirty tiles; a pulse goes out once more than 16 ms passed without sending. The order is
 * configure, start, deliver, and a test that delivers first waits until the tick thread is blocked
 * on the clock. Submissions and pulses both take the next frame number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "framework/GPU/cursor_tile.h"
#include "framework/GPU/manual_tick_clock.h"
#include "framework/GPU/qx_display_stream.h"
#include "framework/GPU/recording_encoder_functions.h"
#include "platform/coregraphics/scripted_display_stream.h"
#include "sorvik_utils/log.h"

namespace framework::gpu {
namespace {

using platform::coregraphics::DisplayScreen;
using platform::coregraphics::FrameStatus;
using platform::coregraphics::PointerLocation;
using platform::coregraphics::Rect;
using platform::coregraphics::ScriptedDisplayStreamFactory;
using platform::coregraphics::ScriptedPointer;
using platform::iosurface::FrameBuffer;
using namespace std::chrono_literals;

constexpr std::size_t kWidth = 256, kHeight = 192;  // 4 × 3 tiles

// The display is built from the other four members, so it must stay declared after them: members
// are initialised in declaration order and destroyed in reverse.
struct Rig {
  explicit Rig(ScriptedDisplayStreamFactory::Script script = {})
      : streams(std::make_shared<ScriptedDisplayStreamFactory>(script)),
        pointer(std::make_shared<ScriptedPointer>()),
        clock(std::make_shared<ManualTickClock>()),
        codec(std::make_shared<RecordingEncoderFunctions>()),
        display(DisplayStreamServices{streams, pointer, clock, codec, nullptr}) {
    display.setEncoder(encoder());
  }
  // Gives a non-null address that may be compared but not dereferenced, as only a char lies there.
  // Being static, it is the same in the constructor and in a test's check.
  static Encoder* encoder() {
    static char token;
    return reinterpret_cast<Encoder*>(&token);
  }
  void configure(DisplayScreen screen = {1, {0, 0, kWidth, kHeight}, 1.0}) {
    display.configureWithRequestedDisplaySize(QXDisplaySizeMake(kWidth, kHeight, 1.0f), screen,
                                              {0, 0, kWidth, kHeight}, "/tmp/unused.log");
  }
  std::shared_ptr<ScriptedDisplayStreamFactory> streams;
  std::shared_ptr<ScriptedPointer> pointer;
  std::shared_ptr<ManualTickClock> clock;
  std::shared_ptr<RecordingEncoderFunctions> codec;
  QXDisplayStream display;
};

// Paints the half-open rectangle from (x0, y0) up to but not including (x1, y1); the rest stays
// zero, like a new stream's reference. The word is copied in host byte order: on a little-endian
// machine 0xFF0000FF lies as FF 00 00 FF, opaque blue in BGRA.
std::shared_ptr<FrameBuffer> filled(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, std::uint32_t bgra) {
  auto frame = FrameBuffer::create(kWidth, kHeight);
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x) std::memcpy(frame->row(y) + 4 * x, &bgra, 4);
  return frame;
}

TEST(QXDisplayStream, ConfigureAgreesTheCaptureSize) {
  struct Case {
    const char* name;
    QXDisplaySize requested;
    double backing;
    Rect source;
    QXDisplaySize answer;
    CGSize agreed;
  };
  // On the scale 2 screen the 1440 × 900 source yields 2880 × 1800 pixels. On a scale 1 screen,
  // scale 2 survives only for a source well over the request: 2560 × 1600 exceeds 1.25 × the
  // request, 2400 × 1350, while 1440 × 900 does not and is taken at its own size. A request at
  // scale 1 is answered as asked.
  const Case cases[] = {
      {"high-density screen", QXDisplaySizeMake(1920, 1080, 2), 2.0, {0, 0, 1440, 900},
       {{1440, 900}, {2880, 1800}, 2.0f}, {2880, 1800}},
      {"scale 1 screen, small source", QXDisplaySizeMake(1920, 1080, 2), 1.0, {0, 0, 1440, 900},
       {{1440, 900}, {1440, 900}, 1.0f}, {1440, 900}},
      {"scale 1 screen, source over 1.25 × requested", QXDisplaySizeMake(1920, 1080, 2), 1.0, {0, 0, 2560, 1600},
       {{1920, 1080}, {3840, 2160}, 2.0f}, {3840, 2160}},
      {"requested scale 1", QXDisplaySizeMake(1920, 1080, 1), 2.0, {10, 20, 2880, 1800},
       {{1920, 1080}, {1920, 1080}, 1.0f}, {1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const QXDisplaySize answer = rig.display.configureWithRequestedDisplaySize(
        c.requested, DisplayScreen{1, {0, 0, 2880, 1800}, c.backing}, c.source, "/tmp/unused.log");
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(rig.display.agreedSize(), c.agreed);
  }

  // Without a screen the answer is all zero and the stream stays unconfigured, so start() refuses
  // before it creates a capture. One stderr capture spans both calls, as each writes its own text.
  Rig rig;
  testing::internal::CaptureStderr();
  const QXDisplaySize nil = rig.display.configureWithRequestedDisplaySize(QXDisplaySizeMake(1920, 1080, 2), std::nullopt,
                                                                          {0, 0, 1440, 900}, "/tmp/unused.log");
  EXPECT_FALSE(rig.display.start());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nil, (QXDisplaySize{{0, 0}, {0, 0}, 0.0f}));
  EXPECT_NE(err.find("Screen is nil\n"), std::string::npos);
  EXPECT_NE(err.find("DisplayStream: must call -configureWithRequestedDisplaySize before -start!\n"), std::string::npos);
  EXPECT_TRUE(rig.streams->configs().empty());
}

TEST(QXDisplayStream, CursorOffsetIsRelativeToTheSourceInCapturePixels) {
  struct Case {
    const char* name;
    PointerLocation mouse;
    std::optional<Rect> frame;
    double scale;
    std::optional<CursorPixelOffset> offset;
  };
  const Rect screen{0, 0, 1920, 1080};
  // Mouse y counts up from the bottom of the screen, the offset down from the source's top-left at
  // (100, 50). Inside: 1080 - 880 = 200 from the top, so (300 - 100, 200 - 50) = (200, 150),
  // doubled to (400, 300) at scale 2. The shifted screen first takes 1920 off x. Without a screen
  // y is just negated, -200 giving 200.
  const Case cases[] = {
      {"inside", {300, 1080 - 200}, screen, 1.0, CursorPixelOffset{200, 150}},
      {"left of the source", {50, 1080 - 200}, screen, 1.0, std::nullopt},
      {"above the source", {300, 1080 - 20}, screen, 1.0, std::nullopt},
      {"backing scale 2", {300, 900 - 200}, Rect{0, 0, 1440, 900}, 2.0, CursorPixelOffset{400, 300}},
      {"screen not at the origin", {2220, 500 - 200}, Rect{1920, 0, 1920, 500}, 1.0, CursorPixelOffset{200, 150}},
      {"no screen", {300, -200}, std::nullopt, 1.0, CursorPixelOffset{200, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cursorPixelOffset(c.mouse.x, c.mouse.y, c.frame, c.scale, 100, 50), c.offset);
  }
}

TEST(QXDisplayStream, NewerFrameReplacesTheWaitingOneAndOnlyItsDirtyTilesAreSubmitted) {
  Rig rig;
  rig.configure();
  // 140 rows from the top, written from the bottom as the pointer reports it: 200 / 64 = 3 and 140
  // / 64 = 2.
  rig.pointer->move_to(PointerLocation{200, kHeight - 140.0});  // tile (3, 2)
  ASSERT_TRUE(rig.display.start());
  // Until the tick thread sleeps on the clock, the frame number read next and the choice of frame
  // would depend on thread timing.
  ASSERT_TRUE(rig.clock->wait_until_blocked());
  const std::uint64_t number = rig.display.stream()->frameNumber();

  auto first = filled(0, 0, kWidth, kHeight, 0xFF102030);
  auto second = filled(70, 70, 140, 100, 0xFF0000FF);
  ASSERT_TRUE(rig.streams->deliver(FrameStatus::Complete, first));
  // The arrow reads the surface's own use count, which the queue raises while the frame waits; the
  // dot below reads the shared_ptr's owners. Both have to drop when the second frame takes the
  // place.
  EXPECT_EQ(first->use_count(), 1);
  ASSERT_TRUE(rig.streams->deliver(FrameStatus::Complete, second));
  EXPECT_EQ(first->use_count(), 0);
  EXPECT_EQ(first.use_count(), 1);  // released once: the queue holds no reference

  ASSERT_TRUE(rig.clock->run_for(500us));
  const auto submissions = rig.codec->submissions();
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(rig.codec->pulses(), 0u);
  EXPECT_EQ(rig.display.stream()->frameNumber(), number + 1);
  // Released from the queue once, and held once more as the next frame's reference.
  EXPECT_EQ(second->use_count(), 1);

  // The painted pixels reach from (70, 70) to (139, 99), so columns 70 / 64 = 1 to 139 / 64 = 2 in
  // row 1: a rectangle of 128 × 64 that starts at tile (1, 1).
  const auto& s = submissions[0];
  EXPECT_EQ(s.encoder, Rig::encoder());
  // The rectangle with the frame's stride: read where the reference holds it.
  EXPECT_EQ(s.format, (FrameFormat{128, 64, 4, kWidth * 4, false}));
  EXPECT_EQ(s.width, 128u);
  EXPECT_EQ(s.height, 64u);
  EXPECT_EQ(s.tilesX, 4u);
  EXPECT_EQ(s.tilesY, 3u);
  EXPECT_EQ(s.tileX, 1);
  EXPECT_EQ(s.tileY, 1);
  ASSERT_EQ(s.flags.size(), 12u);
  // Flags run row by row: 1 × 4 + 1 = 5 and 1 × 4 + 2 = 6. Had the first frame become the
  // reference, all 12 tiles would differ, since it was painted everywhere.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(s.flags[i] != 0, i == 5 || i == 6) << "tile " << i;
  EXPECT_EQ(s.cursor, (std::optional<std::pair<std::uint32_t, std::uint32_t>>{{3, 2}}));
  // The recorded pixels start at the rectangle's corner but keep the frame's stride, so rows lie
  // kWidth * 4 bytes apart and only 128 × 4 = 512 bytes of each are compared.
  for (std::size_t y = 0; y < 64; ++y)
    EXPECT_EQ(std::memcmp(s.pixels.data() + y * kWidth * 4, second->row(64 + y) + 64 * 4, 512), 0) << "row " << y;
}

TEST(QXDisplayStream, CursorOutsideTheSourcePassesNoCursor) {
  struct Case {
    const char* name;
    std::optional<PointerLocation> mouse;
  };
  // A y of kHeight + 3 lies 3 above the screen's top edge, as y grows upwards.
  const Case cases[] = {{"left", PointerLocation{-5, 100}}, {"above", PointerLocation{10, kHeight + 3.0}},
                        {"unknown", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.configure();
    rig.pointer->move_to(c.mouse);
    ASSERT_TRUE(rig.display.start());
    ASSERT_TRUE(rig.clock->wait_until_blocked());
    // The reference is still zero, so this white corner makes tile 0 dirty and forces the
    // submission whose cursor is checked.
    ASSERT_TRUE(rig.streams->deliver(FrameStatus::Complete, filled(0, 0, 10, 10, 0xFFFFFFFF)));
    ASSERT_TRUE(rig.clock->run_for(500us));
    const auto submissions = rig.codec->submissions();
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_FALSE(submissions[0].cursor.has_value());
  }
}

TEST(QXDisplayStream, IdleStreamPulsesEvery16MsPausedTooAndCleanFramesAreNotSubmitted) {
  Rig rig;
  rig.configure();
  ASSERT_TRUE(rig.display.start());
  ASSERT_TRUE(rig.clock->wait_until_blocked());
  const std::uint64_t number = rig.display.stream()->frameNumber();
  // Checked every 500 µs, a pulse goes out once more than 16 ms passed: at 16.5, 33, … 99 ms.
  ASSERT_TRUE(rig.clock->run_for(100ms));
  EXPECT_EQ(rig.codec->pulses(), 6u);
  EXPECT_EQ(rig.display.stream()->frameNumber(), number + 6);

  testing::internal::CaptureStderr();
  rig.display.pause();
  // The last pulse went out at 99 ms, so six more fall from 115.5 to 198 ms, just before the clock
  // reaches 199 ms.
  ASSERT_TRUE(rig.clock->run_for(99ms));
  EXPECT_EQ(rig.codec->pulses(), 12u);

  // Paused, a waiting frame is not taken; on resume it is.
  ASSERT_TRUE(rig.streams->deliver(FrameStatus::Complete, filled(0, 0, 10, 10, 0xFFFFFFFF)));
  ASSERT_TRUE(rig.clock->run_for(200ms));
  EXPECT_TRUE(rig.codec->submissions().empty());
  rig.display.resume();
  ASSERT_TRUE(rig.clock->run_for(50ms));
  EXPECT_EQ(rig.codec->submissions().size(), 1u);

  // A frame equal to the last processed one has no dirty tile: nothing is submitted.
  const std::size_t calls = rig.codec->calls().size();
  // The comparison happens on the tick, so the clock must run before an unchanged call count
  // proves anything.
  ASSERT_TRUE(rig.streams->deliver(FrameStatus::Complete, filled(0, 0, 10, 10, 0xFFFFFFFF)));
  ASSERT_TRUE(rig.clock->run_for(500us));
  EXPECT_EQ(rig.codec->calls().size(), calls);
  // A null surface is dropped with its text.
  EXPECT_TRUE(rig.streams->deliver(FrameStatus::Complete, nullptr));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Paused display stream\n"), std::string::npos);
  EXPECT_NE(err.find("Resumed display stream\n"), std::string::npos);
  EXPECT_NE(err.find("SorvikDisplayStream::storeFrameInQueue(): Error: frameSurface invalid!\n"), std::string::npos);
}

TEST(QXDisplayStream, IdleTickSleepsUntilThePulseAndAFrameWakesItAtOnce) {
  Rig rig;
  rig.configure();
  ASSERT_TRUE(rig.display.start());
  ASSERT_TRUE(rig.clock->wait_until_blocked());
  // Taken once the thread is in its first sleep. Six pulses then need about six new sleeps, and
  // the bound of 7 leaves one over; waking every 500 µs would take 198.
  const int sleeps = rig.clock->sleeps();
  ASSERT_TRUE(rig.clock->run_for(99ms));
  EXPECT_EQ(rig.codec->pulses(), 6u);
  // One sleep a pulse, not one every 500 µs.
  EXPECT_LE(rig.clock->sleeps() - sleeps, 7);

  // No time passes: the stored frame alone ends the sleep.
  ASSERT_TRUE(rig.streams->deliver(FrameStatus::Complete, filled(0, 0, 10, 10, 0xFFFFFFFF)));
  // A run of zero length gives the woken thread its turn without bringing the next pulse closer.
  ASSERT_TRUE(rig.clock->run_for(0ms));
  EXPECT_EQ(rig.codec->submissions().size(), 1u);
  EXPECT_EQ(rig.codec->pulses(), 6u);
  // The pulse is then due 16 ms after that submission.
  ASSERT_TRUE(rig.clock->run_for(16ms));
  // Exactly 16 ms is not yet more than 16 ms; the check at 16.5 ms falls into the next run.
  EXPECT_EQ(rig.codec->pulses(), 6u);
  ASSERT_TRUE(rig.clock->run_for(1ms));
  EXPECT_EQ(rig.codec->pulses(), 7u);
}

TEST(QXDisplayStream, FrameNumbersContinueOverStopAndStart) {
  Rig rig;
  rig.configure();
  ASSERT_TRUE(rig.display.start());
  ASSERT_TRUE(rig.clock->run_for(50ms));
  const std::uint64_t reached = rig.display.stream()->frameNumber();
  // Without a pulse the number would not have moved, and finding it again after the restart would
  // show nothing.
  EXPECT_GT(rig.codec->pulses(), 0u);

  testing::internal::CaptureStderr();
  EXPECT_TRUE(rig.display.start());  // already running: ignored
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("A display stream worker is already running, ignoring start\n"), std::string::npos);
  EXPECT_EQ(rig.streams->configs().size(), 1u);

  // isActive() turns false whichever way the stop ends; a wait that runs into its limit leaves a
  // warning, so the log tells the two apart.
  sorvik_utils::log::ScopedCapture log(sorvik_utils::log::Level::Warn);
  rig.display.stop();
  EXPECT_FALSE(rig.display.isActive());
  EXPECT_EQ(rig.streams->stops(), 1u);
  EXPECT_TRUE(log.records().empty()) << "the stop ended on Stopped, not on the limit";
  rig.display.stop();  // nothing to stop

  ASSERT_TRUE(rig.display.start());
  // The restart opens a second capture with a config of its own, yet numbering goes on from the
  // value reached before the stop.
  EXPECT_EQ(rig.display.stream()->frameNumber(), reached);
  EXPECT_EQ(rig.streams->configs().size(), 2u);
  EXPECT_EQ(rig.streams->configs()[1].queue_depth, 4u);
  EXPECT_EQ(rig.streams->configs()[1].output_width, kWidth);
}

TEST(QXDisplayStream, StopWithoutStoppedReportGivesUpAfterTwoSeconds) {
  Rig rig({.silent_stop = true});
  rig.configure();
  ASSERT_TRUE(rig.display.start());
  ASSERT_TRUE(rig.clock->wait_until_blocked());
  const auto before = rig.clock->now();
  sorvik_utils::log::ScopedCapture log(sorvik_utils::log::Level::Warn);
  rig.display.stop();
  EXPECT_FALSE(rig.display.isActive());
  // The test does not advance the clock here, so the two seconds come from the wait inside stop().
  EXPECT_EQ(rig.clock->now() - before, std::chrono::seconds(2));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].message.find("did not report its stop within 2 s"), std::string::npos);
}

TEST(QXDisplayStream, FailedCaptureStartAnswersFalseAndSendsNothing) {
  struct Case {
    const char* name;
    ScriptedDisplayStreamFactory::Script script;
    DisplayScreen screen;
    const char* text;
  };
  const DisplayScreen good{1, {0, 0, kWidth, kHeight}, 1.0};
  // A refused create and a refused start end in the same text, while display ID 0 passes configure
  // and is turned down only by start(), with a text of its own.
  const Case cases[] = {
      {"create refused", {.refuse_create = true}, good,
       "SorvikDisplayStreamApple::start(): Failed to create display stream for display ID 1"},
      {"start refused", {.refuse_start = true}, good,
       "SorvikDisplayStreamApple::start(): Failed to create display stream for display ID 1"},
      {"display id 0", {}, DisplayScreen{0, {0, 0, kWidth, kHeight}, 1.0},
       "SorvikDisplayStreamApple::start(): Invalid display ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.script);
    rig.configure(c.screen);
    sorvik_utils::log::ScopedCapture log(sorvik_utils::log::Level::Error);
    EXPECT_FALSE(rig.display.start());
    EXPECT_FALSE(rig.display.isActive());
    EXPECT_EQ(log.count(c.text), 1u);
    EXPECT_EQ(rig.display.stream(), nullptr) << "no stream, so no tick thread";
    EXPECT_TRUE(rig.codec->calls().empty());
  }
}

}  // namespace
}  // namespace framework::gpu
