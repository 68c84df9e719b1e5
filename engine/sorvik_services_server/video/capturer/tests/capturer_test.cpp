// The capture thread on fakes and a clock that its sleeps move: creation and its retries, the pass
// order, target-size changes, loss batches, dropped frames, the quality pulse, statistics, the
// primary-display fallback, restart and the bounded answer to Stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "sorvik_services_server/video/capturer/tests/fakes.h"
#include "sorvik_services_server/video/capturer/thread_state.h"
#include "support/log_capture.h"

namespace capturer_test {
namespace {

using namespace std::chrono_literals;
using sorvik_net::test::LogCapture;
using sorvik_utils::log::Level;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> lines(const LogCapture& logs) { return logs.lines(c::kTarget); }

bool has_line(const LogCapture& logs, std::string_view line) {
  const auto all = lines(logs);
  return std::find(all.begin(), all.end(), line) != all.end();
}

// Three creations are the limit. Two failures still lead to a start on the third try; three end
// the thread with no fourth attempt.
TEST(CaptureThreadCreation, RetriesThreeTimesTwoSecondsApart) {
  struct Row {
    const char* name;
    int failures;
    bool starts;
  };
  const Row rows[] = {{"first try", 0, true}, {"third try", 2, true}, {"never", 3, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture logs(Level::Info);
    Rig rig;
    for (int i = 0; i < row.failures; ++i) rig.creation_errors.push_back(begin_error());
    rig.run();
    EXPECT_EQ(rig.creations, row.starts ? row.failures + 1 : 3);
    for (int i = 1; i <= row.failures; ++i) {
      EXPECT_TRUE(has_line(logs, fmt::format("ERROR try {} failed to create screen capturer: Screen capture session "
                                             "failed to begin",
                                             i)));
    }
    EXPECT_EQ(has_line(logs, "ERROR Max retries reached, exiting thread"), !row.starts);
    EXPECT_EQ(has_line(logs, "INFO Capture started"), row.starts);
    const auto sleeps = rig.clock->sleeps();
    // The wait follows every failure, the last included: three failures give three sleeps of 2 s.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), Duration(2s)), row.failures);
    // Giving up during creation leaves the termination flag down, in contrast to a failed restart,
    // which raises it.
    EXPECT_FALSE(rig.capturer.termination->load());
  }
}

// Three paused checks come before two failed creations and a good one. If a paused check used up
// an attempt, the limit of three would be reached before anything was created.
TEST(CaptureThreadCreation, APausedControllerDelaysWithoutUsingAttempts) {
  LogCapture logs(Level::Info);
  Rig rig;
  rig.region->paused_for = 3;
  rig.creation_errors = {begin_error(), begin_error()};
  rig.run();
  EXPECT_EQ(logs.count_starting(c::kTarget, "INFO Capturer paused during creation... waiting..."), 3u);
  EXPECT_EQ(rig.creations, 3);
  EXPECT_TRUE(has_line(logs, "INFO Capture started"));
  EXPECT_EQ(rig.clock->sleeps().front(), Duration(500ms));
}

// Commands are read one per paused pass. The first pass takes the print command and the second
// takes Stop, hence two waiting lines and no creation. The exact list also fixes the order: the
// waiting line comes before the command's own line.
TEST(CaptureThreadCreation, StopIsTakenWhileThePausedControllerWaits) {
  LogCapture logs(Level::Info);
  Rig rig;
  rig.region->paused_forever = true;
  rig.commands.send(c::CapturerCommand{c::CapturerCommand::PrintNextCapture{"/tmp/x.png"}});
  rig.stop();
  rig.run();
  EXPECT_EQ(rig.creations, 0);
  EXPECT_THAT(lines(logs), ElementsAre("INFO Capturer paused during creation... waiting...",
                                       "INFO Printing next capture to /tmp/x.png",
                                       "INFO Capturer paused during creation... waiting...",
                                       "INFO Stopping capturer thread", "INFO Capturer/encoder thread exiting."));
}

TEST(CaptureThreadCreation, FrameLimitIsLoggedTruncatedAndABadLimitIsRefused) {
  struct Row {
    float fps;
    const char* line;
  };
  // Whole milliseconds are logged with the rest cut off: 1000 / 60 = 16.67 becomes 16 and 1000 /
  // 30 = 33.3 becomes 33.
  const Row rows[] = {{60.0f, "INFO Frame limit duration: 16ms"},
                      {30.0f, "INFO Frame limit duration: 33ms"},
                      {1.0f, "INFO Frame limit duration: 1000ms"}};
  for (const auto& row : rows) {
    LogCapture logs(Level::Info);
    Rig rig;
    rig.run(row.fps);
    EXPECT_TRUE(has_line(logs, row.line)) << row.line;
  }
  // NaN needs its own case because every ordered comparison with it is false, so a plain test for
  // zero or less would let it through. The refusal comes before a capturer is created.
  for (float bad : {0.0f, -30.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_FALSE(c::frame_limit_duration(bad)) << bad;
    Rig rig;
    EXPECT_THROW(rig.run(bad), std::invalid_argument) << bad;
    EXPECT_EQ(rig.creations, 0);
  }
}

TEST(CaptureThreadFrames, ANewSizeIsToldOnceToEncoderAndClient) {
  LogCapture logs(Level::Trace);
  Rig rig;
  // The target starts at 1920 x 1080, so the first frame changes nothing. The second changes it to
  // 1000 x 700, the third repeats that size, and the fourth goes back: two changes out of four
  // frames, all four of which are submitted.
  rig.scripts.push_back({item([] { return frame(1920, 1080); }), item([] { return frame(1000, 700); }),
                         item([] { return frame(1000, 700); }), item([] { return frame(1920, 1080); })});
  rig.run(60.0f, {1920, 1080});
  ASSERT_EQ(rig.encoder->formats.size(), 2u);
  // 1000 pixels round up to 1024, and times 4 bytes that is 4096; 1920 is already 30 x 64, so its
  // row is 7680 bytes.
  EXPECT_EQ(rig.encoder->formats[0], (sorvik_codec::frame::FrameFormat{1000, 700, 4, 4096, true}));
  EXPECT_EQ(rig.encoder->formats[1], (sorvik_codec::frame::FrameFormat{1920, 1080, 4, 7680, true}));
  std::vector<std::string> payloads;
  while (auto e = rig.network_out.try_recv()) {
    auto& m = std::get<sorvik_services_shared::SocketSendEvent::Message>(e->value).message;
    const auto p = m.message_payload_slice();
    payloads.emplace_back(reinterpret_cast<const char*>(p.data()), p.size());
  }
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_THAT(payloads[0], HasSubstr(R"("size":{"width":1000.0,"height":700.0},"scale":1.0)"));
  EXPECT_EQ(logs.count_starting(c::kTarget, "TRACE Updating encoder due to a target_size change"), 2u);
  EXPECT_EQ(rig.encoder->submitted.size(), 4u);
}

TEST(CaptureThreadFrames, RowLengthIsTheWidthRoundedUpToSixtyFourPixels) {
  // Rows are padded to blocks of 64 pixels of 4 bytes. 1366 lies between 21 x 64 = 1344 and 22 x
  // 64 = 1408, so it takes 1408 x 4 = 5632 bytes; 64 fits exactly and 65 needs a second block.
  const std::pair<std::uint64_t, std::uint64_t> rows[] = {{1000, 4096}, {1920, 7680}, {1366, 5632},
                                                          {64, 256},    {65, 512},    {1, 256}};
  for (auto [width, bytes] : rows) {
    EXPECT_EQ(sorvik_services_server::video::capture_frame_format(width, 10).bytes_per_row, bytes) << width;
  }
}

// The counter goes up by messages, 3 + 1 = 4, not by batches. The ids are out of numeric order, so
// sorting them or merging the two batches would fail the test.
TEST(CaptureThreadFrames, ALossBatchIsCountedAndPassedInOrder) {
  Rig rig;
  auto lost = [](std::uint32_t id) { return sorvik_net::runtime::datagram::bookkeeping_v2::LostMessage{id, 255, {}}; };
  rig.lost_tx.send(LostBatch{lost(0x0102), lost(0x0005), lost(0x0300)});
  rig.lost_tx.send(LostBatch{lost(9)});
  rig.run();
  EXPECT_THAT(rig.encoder->lost, ElementsAre(ElementsAre(0x0102u, 0x0005u, 0x0300u), ElementsAre(9u)));
  EXPECT_EQ(rig.metrics->counter("video.lost_tiles"), 4u);
}

TEST(CaptureThreadFrames, SubmissionOutcomesAreCountedOrLogged) {
  LogCapture logs(Level::Info);
  Rig rig;
  // The three results are a dropped frame, an encoder error and a success. Only the first raises
  // the dropped counter and only the second is logged as an error, while the sent counter rises
  // for each submission whatever its outcome.
  rig.encoder->results = {std::unexpected(c::EncoderError{sorvik_codec::encoder::encoder_error::DroppedFrame{}}),
                          std::unexpected(c::EncoderError{sorvik_codec::encoder::encoder_error::Error{7}}), {}};
  rig.scripts.push_back({item([] { return frame(1920, 1080); }), item([] { return frame(1920, 1080); }),
                         item([] { return frame(1920, 1080); })});
  rig.run();
  EXPECT_EQ(rig.metrics->counter("video.dropped_frames"), 1u);
  EXPECT_EQ(rig.metrics->counter("video.capture_frames"), 3u);
  EXPECT_EQ(rig.metrics->counter("video.sent_frames"), 3u);
  EXPECT_EQ(logs.count_starting(c::kTarget, "ERROR Encoder failed to submit frame or diff: Err("), 1u);
}

// Two drops, then the clock moves 5 s twice without another. The gauge reads 2 / 5 = 0.4 and then
// 2 / 10 = 0.2; a count per window would read 0 the second time.
TEST(CaptureThreadFrames, DroppedFpsIsTheAverageSinceTheLoopBegan) {
  Rig rig;
  rig.encoder->results = {std::unexpected(c::EncoderError{sorvik_codec::encoder::encoder_error::DroppedFrame{}}),
                          std::unexpected(c::EncoderError{sorvik_codec::encoder::encoder_error::DroppedFrame{}})};
  rig.scripts.push_back({item([] { return frame(1920, 1080); }), item([] { return frame(1920, 1080); }),
                         item(not_available, [&] { rig.clock->advance(5s); }),
                         item(not_available, [&] { rig.clock->advance(5s); })});
  rig.run();
  EXPECT_THAT(rig.metrics->gauge("video.dropped_fps"), ElementsAre(2.0 / 5.0, 2.0 / 10.0));
}

TEST(CaptureThreadFrames, TheQualityPulseNeedsAFrameAndMoreThanSixteenWholeMilliseconds) {
  Rig rig;
  // The first 100 ms pass before a frame, so nothing is pulsed. After the frame the waits add up
  // to 16 ms, 16.999 ms, 17 ms and 18 ms: the first two count as 16 and are not past the period,
  // the other two pulse. The pulse at 18 ms, only 1 ms after the last, shows that the period runs
  // from the frame and is not restarted by a pulse.
  rig.scripts.push_back({item(not_available, [&] { rig.clock->advance(100ms); }),
                         item([] { return frame(1920, 1080); }),
                         item(not_available, [&] { rig.clock->advance(16ms); }),
                         item(not_available, [&] { rig.clock->advance(999us); }),
                         item(not_available, [&] { rig.clock->advance(1us); }),
                         item(not_available, [&] { rig.clock->advance(1ms); })});
  rig.run();
  // The third: the wait that ends the script runs out 100 ms later.
  EXPECT_EQ(rig.encoder->pulses, 3);
}

TEST(CaptureThreadFrames, OnAStillScreenTheWaitRunningOutPulsesSoThatLostTilesAreSentAgain) {
  Rig rig;
  auto lost = [](std::uint32_t id) { return sorvik_net::runtime::datagram::bookkeeping_v2::LostMessage{id, 255, {}}; };
  auto still = [] { return c::FrameEvent{c::FrameWaitTimedOut{}}; };
  rig.scripts.push_back({item([] { return frame(1920, 1080); }),
                         // No pulse before 17 whole milliseconds since the frame.
                         item(still, [&] { rig.clock->advance(16ms); }),
                         item(still, [&] {
                           // 16 + 84 = 100 ms since the frame, so this wait ends in the first
                           // pulse. The loss arrives during the wait, after this pass has read its
                           // losses, and so reaches the encoder on the next pass.
                           rig.clock->advance(84ms);
                           rig.lost_tx.send(LostBatch{lost(0x0102)});
                         }),
                         item(still, [&] { rig.clock->advance(100ms); })});
  rig.run();
  EXPECT_THAT(rig.encoder->lost, ElementsAre(ElementsAre(0x0102u)));
  // The loss reaches the encoder before the next pulse, which sends its tile again.
  EXPECT_THAT(rig.encoder->calls, ElementsAre("submit", "pulse", "lost", "pulse", "pulse"));
}

TEST(QualityPulse, IsDueOnlyWhenEnabledAndPastThePeriodInWholeMilliseconds) {
  struct Row {
    bool enabled;
    Duration since;
    bool due;
  };
  // 16999 us is cut to 16 whole milliseconds, which is not more than 16, so the pulse is due only
  // from 17 ms on. The disabled row waits a full second to show that time alone is not enough.
  const Row rows[] = {{false, 1s, false}, {true, 16ms, false}, {true, 16999us, false}, {true, 17ms, true}};
  for (const auto& row : rows) {
    c::QualityPulse pulse(Instant{});
    if (row.enabled) pulse.enable();
    EXPECT_EQ(pulse.should_send_pulse(Instant{} + row.since), row.due) << row.since.count();
  }
}

TEST(CaptureThreadFrames, PrintNextCaptureWritesOneFrameAtItsSize) {
  Rig rig;
  rig.commands.send(c::CapturerCommand{c::CapturerCommand::PrintNextCapture{"/tmp/first.png"}});
  rig.commands.send(c::CapturerCommand{c::CapturerCommand::PrintNextCapture{"/tmp/second.png"}});
  // Three frames for two paths: a path is used up by one capture, so the third frame writes
  // nothing.
  rig.scripts.push_back({item([] { return frame(128, 64); }), item([] {
                           return c::CapturedFrame{std::make_unique<FakeFrame>(
                                                       128, 64, sorvik_image::SubmittedRect{1, 0, 64, 64}, 9),
                                                   std::nullopt};
                         }),
                         item([] { return frame(128, 64); })});
  rig.run();
  // One command per pass: the first frame took the first path, the second the replacement.
  ASSERT_EQ(rig.pngs.size(), 2u);
  EXPECT_EQ(rig.pngs[0].path, "/tmp/first.png");
  EXPECT_EQ(rig.pngs[1].path, "/tmp/second.png");
  const auto& second = rig.pngs[1];
  EXPECT_EQ(second.width, 128u);
  EXPECT_EQ(second.height, 64u);
  EXPECT_EQ(second.bytes_per_row, 512u);
  EXPECT_EQ(second.pixels[0], 0);       // left of the dirty tile
  EXPECT_EQ(second.pixels[64 * 4], 9);  // inside it
}

TEST(CaptureThreadFrames, StatisticsGaugesComeOnlyAfterFiveWholeSeconds) {
  Rig rig;
  auto profile = [](std::chrono::microseconds total) {
    c::Profile p;
    p.total_time = total;
    return p;
  };
  // At 4999 ms the window is not full, so the second frame publishes nothing; the third comes at
  // 5000 ms and is counted in, which gives 3 / 5. The fourth belongs to the next window: it raises
  // the counter, but no second gauge value follows.
  rig.scripts.push_back({item([&] { return frame(1920, 1080, profile(2000us)); }),
                         item([&] { return frame(1920, 1080, profile(4000us)); }, [&] { rig.clock->advance(4999ms); }),
                         item([&] { return frame(1920, 1080); }, [&] { rig.clock->advance(1ms); }),
                         item([&] { return frame(1920, 1080); })});
  rig.run();
  EXPECT_THAT(rig.metrics->gauge("video.capture_fps"), ElementsAre(3.0 / 5.0));
  EXPECT_THAT(rig.metrics->gauge("video.sent_frame_fps"), ElementsAre(3.0 / 5.0));
  // (2000 + 4000) / 2 = 3000 us, published as 3 ms. The third frame has no profile and is left out
  // of the average, though it counts for the rates.
  EXPECT_THAT(rig.metrics->gauge("video.average_image_processing_time"), ElementsAre(3.0));
  EXPECT_EQ(rig.metrics->counter("video.capture_frames"), 4u);
}

TEST(PerformanceTrace, KeepsTheLastProfilesInARing) {
  c::PerformanceTrace trace = c::CapturerThreadState::create_profiler(FakeRegion{});
  EXPECT_EQ(trace.monitor_resolution, (c::PixelSize{2560, 1440}));
  EXPECT_EQ(trace.capture_size, (c::PixelSize{1920, 1080}));
  EXPECT_EQ(trace.shortest, Duration::max());
  for (int i = 1; i <= 1500; ++i) {
    c::Profile p;
    p.total_time = std::chrono::microseconds(i);
    trace.add_profile(p);
  }
  ASSERT_EQ(trace.profiles.size(), 1024u);
  EXPECT_EQ(trace.profiles_added, 1500u);
  // The extremes cover everything ever added: 1 us stays the shortest although its profile has
  // been overwritten.
  EXPECT_EQ(trace.shortest, Duration(1us));
  EXPECT_EQ(trace.longest, Duration(1500us));
  std::int64_t min = 1 << 30, max = 0;
  for (const auto& p : trace.profiles) {
    min = std::min<std::int64_t>(min, p.total_time.count());
    max = std::max<std::int64_t>(max, p.total_time.count());
  }
  EXPECT_EQ(min, 477'000);  // the oldest 476 were overwritten
  EXPECT_EQ(max, 1'500'000);
  // The average covers only the profiles still in the ring. For an even run of values it is the
  // mean of the two ends: (477 + 1500) / 2 = 988.5 us.
  EXPECT_EQ(trace.average_first_duration(), Duration(std::chrono::nanoseconds((477'000 + 1'500'000) / 2)));
}

TEST(CreateScreenCapturer, FallsBackToThePrimaryDisplayOnlyForTheGpuError) {
  struct Row {
    const char* name;
    c::ScreenCaptureError first;
    bool on_main;
    bool switch_fails;
    std::optional<c::ScreenCaptureError> second;  // none: the second creation succeeds
    int creations;
    std::vector<std::uint32_t> switches;
    bool succeeds;
    std::vector<std::string> log;
  };
  // Only the gpu error away from the main display leads to a switch, and the switch is tried once:
  // when the second creation fails as well, it stays at two creations, and that failure adds no
  // log line.
  const Row rows[] = {
      {"other error", begin_error(), false, false, std::nullopt, 1, {}, false,
       {"ERROR Error starting capture: Screen capture session failed to begin"}},
      {"gpu on main", gpu_error(), true, false, std::nullopt, 1, {}, false,
       {"ERROR Current display (Monitor 1) gpu does not support capture",
        "ERROR primary display does not support capture, giving up..."}},
      {"switch fails", gpu_error(), false, true, std::nullopt, 1, {1}, false,
       {"ERROR Current display (Monitor 2) gpu does not support capture",
        "WARN trying to switch to the primary display...",
        "ERROR could not switch to primary display: monitor not found, giving up..."}},
      {"switched", gpu_error(), false, false, std::nullopt, 2, {1}, true,
       {"ERROR Current display (Monitor 2) gpu does not support capture",
        "WARN trying to switch to the primary display...",
        "INFO switched to primary display, trying to create capturer for it"}},
      {"switched, fails again", gpu_error(), false, false, begin_error(), 2, {1}, false,
       {"ERROR Current display (Monitor 2) gpu does not support capture",
        "WARN trying to switch to the primary display...",
        "INFO switched to primary display, trying to create capturer for it"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture logs(Level::Info);
    Rig rig;
    // Monitor 1 is the main one here and 2 the other. The switches column holds the ids asked for,
    // even when the switch is refused.
    rig.region->monitor = row.on_main ? 1 : 2;
    rig.region->id_update_fails = row.switch_fails;
    rig.creation_errors.push_back(row.first);
    if (row.second) rig.creation_errors.push_back(*row.second);
    auto made = c::create_screen_capturer(rig.env);
    EXPECT_EQ(made.has_value(), row.succeeds);
    if (!made) {
      // After a failed switch the caller gets the original gpu error, not the switch's own; after
      // a successful one, whatever the second creation reported.
      EXPECT_EQ(made.error(), row.second ? *row.second : row.first);  // the second error as it is
    }
    EXPECT_EQ(rig.creations, row.creations);
    EXPECT_EQ(rig.region->id_updates, row.switches);
    EXPECT_EQ(lines(logs), row.log);
  }
}

TEST(CaptureRestart, KeepsAConnectedMonitorElseTakesTheMainOne) {
  struct Row {
    const char* name;
    std::set<std::uint32_t> connected;
    bool lookup_fails;
    std::vector<std::uint32_t> kept, by_id;
    std::vector<std::string> log;
  };
  // Monitor 2 is the current one. When it is found, its record is handed over; when it is gone,
  // the controller is switched by id to 1. A failed lookup is not taken as unplugged: 2 is kept
  // and set by id, as there is no record to hand over.
  const Row rows[] = {
      {"still there", {1, 2}, false, {2}, {},
       {"INFO KEEPING MONITOR ID 2", "INFO Capture successfully re-started with the same monitor ID"}},
      {"unplugged", {1}, false, {}, {1},
       {"WARN NEW MONITOR ID: 1", "INFO Capture successfully re-started after resetting to main monitor"}},
      {"lookup fails", {1, 2}, true, {}, {2},
       {"INFO KEEPING MONITOR ID 2", "INFO Capture successfully re-started with the same monitor ID"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    c::CapturerThreadState state(rig.env, {1920, 1080});
    // One profile is added first, so that the empty trace below proves that a restart begins a new
    // one.
    state.trace.add_profile({});
    rig.region->connected = row.connected;
    rig.region->lookup_fails = row.lookup_fails;
    std::unique_ptr<c::FrameSource> slot;
    LogCapture logs(Level::Info);
    EXPECT_TRUE(state.restart(slot, rig.capturer.termination));
    EXPECT_NE(slot, nullptr);
    EXPECT_TRUE(state.trace.profiles.empty());
    EXPECT_EQ(rig.region->kept_updates, row.kept);
    EXPECT_EQ(rig.region->id_updates, row.by_id);
    EXPECT_EQ(lines(logs), row.log);
    EXPECT_FALSE(rig.capturer.termination->load());
  }
}

TEST(CaptureRestart, GivesUpAfterTenSecondsAndRaisesTheFlag) {
  struct Row {
    const char* name;
    bool update_fails;
    const char* last;
  };
  // The rows fail at different steps, and the last log line names the step: the switch to monitor
  // 1 when the controller refuses the update, otherwise the creation of the capturer.
  const Row rows[] = {
      {"creation fails", false,
       "ERROR Error while attempting to restart capture - retry duration of 10s has timed out. . Capture thread will "
       "exit: Screen capture session failed to begin"},
      {"controller update fails", true,
       "ERROR Error updating orivane to monitor 1 - retry duration of 10s has timed out. Capture thread will exit: "
       "monitor not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    c::CapturerThreadState state(rig.env, {1920, 1080});
    rig.always_fail = true;
    rig.region->connected = {1};
    rig.region->id_update_fails = row.update_fails;
    std::unique_ptr<c::FrameSource> slot;
    LogCapture logs(Level::Info);
    EXPECT_FALSE(state.restart(slot, rig.capturer.termination));
    EXPECT_TRUE(rig.capturer.termination->load());
    EXPECT_EQ(slot, nullptr);
    const auto sleeps = rig.clock->sleeps();
    // 10 s / 16 ms = 625 sleeps bring the clock to exactly ten seconds; one more is expected, 626
    // in all. The fake clock moves with the sleeps, so the test itself does not take that long.
    EXPECT_EQ(sleeps.size(), 10s / 16ms + 1);
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](Duration d) { return d == Duration(16ms); }));
    EXPECT_EQ(lines(logs).back(), row.last);
  }
}

TEST(CaptureThreadRestart, AClosedChannelOrCaptureErrorRestartsAndAGiveUpEndsTheThread) {
  LogCapture logs(Level::Info);
  Rig rig;
  // Each script feeds one capturer, so three creations stand for the first start and two restarts,
  // one after a closed channel and one after a capture error. The third capturer's frame still
  // reaches the encoder, so the session outlives both.
  rig.scripts.push_back({item([] { return c::FramesClosed{}; })});
  rig.scripts.push_back({item([] { return c::FrameEvent{begin_error()}; })});
  rig.scripts.push_back({item([] { return frame(1920, 1080); })});
  rig.run();
  EXPECT_EQ(rig.creations, 3);
  EXPECT_EQ(rig.encoder->submitted.size(), 1u);
  EXPECT_TRUE(has_line(logs, "ERROR failed to receive captured frame, the channel became disconnected; trying a "
                             "restart..."));
  EXPECT_TRUE(has_line(logs, "ERROR Unexpected capture error: Screen capture session failed to begin, attempting to "
                             "reset to main monitor and restart capture."));
  EXPECT_EQ(lines(logs).back(), "INFO Capturer/encoder thread exiting.");

  LogCapture give_up(Level::Info);
  Rig failing;
  // The failure is switched on from inside the frame wait, when the first creation has already
  // succeeded, so it is the restart that fails and not the start.
  failing.scripts.push_back({item([&] {
    failing.always_fail = true;
    return c::FramesClosed{};
  })});
  failing.run();
  EXPECT_TRUE(failing.capturer.termination->load());
  EXPECT_EQ(lines(give_up).back(), "INFO Capturer/encoder thread exiting.");
}

TEST(CaptureThreadPause, APausedRegionHoldsFramesAndKeepsTheDroppedFpsGauge) {
  LogCapture logs(Level::Trace);
  Rig rig;
  rig.lost_tx.send(LostBatch{{7, 255, {}}});
  rig.scripts.push_back({item([] { return frame(1920, 1080); })});
  // Creation sees a running controller; then it stays paused for 23 checks, 500 ms each.
  rig.env.make_capturer = [&, inner = rig.env.make_capturer]() {
    rig.region->paused_for = 23;
    return inner();
  };
  rig.run();
  // 23 paused checks of 500 ms make 11.5 s, which passes the 5 s mark twice, hence two gauge
  // values. The loss batch and the frame are not lost to the pause: each reaches the encoder once.
  EXPECT_EQ(logs.count_starting(c::kTarget, "TRACE Capturer paused..."), 23u);
  EXPECT_EQ(rig.metrics->gauge("video.dropped_fps").size(), 2u);  // at 5 s and 10 s
  EXPECT_EQ(rig.encoder->lost.size(), 1u);
  EXPECT_EQ(rig.encoder->submitted.size(), 1u);
}

TEST(CaptureThreadPause, StopIsTakenAtTheNextPausedPass) {
  LogCapture logs(Level::Info);
  Rig rig;
  // The old function is copied into inner before the assignment takes effect, so the wrapper calls
  // that one and not itself.
  rig.env.make_capturer = [&, inner = rig.env.make_capturer]() {
    rig.region->paused_forever = true;
    rig.stop();
    return inner();
  };
  rig.run();
  // Stop is queued during creation and read before the paused wait of the first pass, so not even
  // one 500 ms sleep occurs.
  EXPECT_EQ(rig.clock->sleeps(), std::vector<Duration>{});
  EXPECT_EQ(lines(logs).back(), "INFO Capturer/encoder thread exiting.");
}

TEST(CaptureThreadStop, IsAnsweredInBoundedTimeWithACapturerThatNeverDelivers) {
  class Silent final : public c::FrameSource {
   public:
    // Really sleeps for the time given and never yields a frame, so the thread gets back to its
    // commands only because each wait is bounded.
    c::FrameEvent recv_for(Duration timeout) override {
      std::this_thread::sleep_for(timeout);
      return c::FrameWaitTimedOut{};
    }
  };
  Rig rig;
  rig.env.clock = c::steady_capture_clock();
  rig.env.make_capturer = []() -> std::expected<std::unique_ptr<c::FrameSource>, c::ScreenCaptureError> {
    return std::make_unique<Silent>();
  };
  LogCapture logs(Level::Info);
  auto handle = c::start_capturer(rig.capturer, c::CaptureThreadInputs{std::make_unique<FakeEncoder>(rig.encoder),
                                                                       {1920, 1080}, rig.env},
                                  60.0f);
  // Waiting for this line makes sure that the thread is running before Stop is sent.
  ASSERT_TRUE(logs.wait_for(c::kTarget, "Frame limit duration"));
  rig.stop();
  handle.join();  // a frame wait without bound would hang here
  EXPECT_EQ(lines(logs).back(), "INFO Capturer/encoder thread exiting.");
  EXPECT_THAT(logs.lines_of_thread(c::kTarget, c::kThreadName), ::testing::Contains("INFO Stopping capturer thread"));
}

}  // namespace
}  // namespace capturer_test
