// The machine on its own decision thread: start, stop and restart, one thread per run, a thread
// that cannot be created, and the owner's calls racing the decision thread (run these under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "sorvik_utils/log.h"
#include "support.h"

namespace sorvik_rate_control::rate_state_machine {
namespace {

using testing::kFloor;
using testing::kWifi;

constexpr double kIntervalMs = 1;

// Hands over the measurement until the published state shows it decided on; a bounded wait for
// the decision thread's progress. Handing it over again matters: a pass that publishes writes back
// the sequence number it processed, over one that arrived during the pass.
SorvikStateInfo decided(SorvikStateMachine& m, std::uint64_t sequence, double throughput, double latency) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  SorvikStateInfo info{};
  while (std::chrono::steady_clock::now() < giveUp) {
    m.updateMeasurement(sequence, throughput, latency);
    m.getState(&info);
    if (info.sequence == sequence) return info;
    std::this_thread::yield();
  }
  ADD_FAILURE() << "the decision thread made no progress";
  return info;
}

TEST(MachineThread, DecidesOnItsOwnThreadAndRestarts) {
  SorvikStateMachine m(kIntervalMs, kWifi.initialThroughput, kWifi.throughputThreshold, kWifi.latencyThreshold,
                       kWifi.coldStartCeiling);
  m.stop();  // never started: nothing to do
  EXPECT_FALSE(m.isRunning());
  m.start();
  EXPECT_TRUE(m.isRunning());
  SorvikStateInfo info{};
  m.getState(&info);
  EXPECT_EQ(info, (SorvikStateInfo{0, 1'024'000, NoChange}));

  EXPECT_EQ(decided(m, 1, 1'024'000, 0.002), (SorvikStateInfo{1, 1'032'192, Increase}));
  m.stop();
  EXPECT_FALSE(m.isRunning());

  m.start();
  EXPECT_TRUE(m.isRunning());
  const SorvikStateInfo restarted = decided(m, 2, 1'024'000, 0.002);
  EXPECT_GE(restarted.meteredThroughput, 1'032'192 - 0.10 * 1'032'192);
  m.stop();
  m.stop();
  EXPECT_FALSE(m.isRunning());
}

TEST(MachineThread, OneThreadPerRun) {
  std::atomic<int> spawned = 0;
  Options options;
  options.spawnLoop = [&](std::function<void()> loop) {
    ++spawned;
    return sorvik_utils::thread::spawn_named("rate test loop", std::move(loop));
  };
  SorvikStateMachine m(kIntervalMs, 512'000, 10'240, 0.005, 0, std::move(options));
  m.start();
  m.start();
  EXPECT_EQ(spawned, 1);
  m.stop();
  m.start();
  EXPECT_EQ(spawned, 2);
  // The destructor stops and joins the running thread.
}

TEST(MachineThread, AThreadThatCannotBeCreatedLeavesTheMachineStopped) {
  sorvik_utils::log::ScopedCapture log;
  Options options;
  options.spawnLoop = [](std::function<void()>) -> sorvik_utils::thread::JoinHandle<void> {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  SorvikStateMachine m(kIntervalMs, 512'000, 10'240, 0.005, 0, std::move(options));
  m.start();
  EXPECT_FALSE(m.isRunning());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, sorvik_utils::log::Level::Error);
  EXPECT_TRUE(records[0].message.starts_with("Could not create the decision thread: ")) << records[0].message;

  m.updateMeasurement(1, 1'000'000, 0.002);
  const SorvikStateInfo untouched{9, 9, Decrease};
  SorvikStateInfo out = untouched;
  m.getState(&out);
  EXPECT_EQ(out, untouched);
  std::uint64_t sequence = 1;
  double throughput = 1, latency = 1, metered = 1;
  m.getCurrentParams(sequence, throughput, latency, metered);
  EXPECT_EQ(sequence, 0u);
  m.stop();
}

// An unfed machine's thread sleeps until a measurement comes (each pass reads the clock twice): a
// link with no video wakes it not at all, where each 5.56 ms interval woke it before. Fed, it
// decides at once; stopped while it waits, it ends at once.
TEST(MachineThread, AnUnfedMachineWaitsForAMeasurementInsteadOfWakingEachInterval) {
  std::atomic<int> clockReads = 0;
  Options options;
  options.clock = [&] {
    ++clockReads;
    return std::chrono::steady_clock::now();
  };
  SorvikStateMachine m(1000.0 / 180, kWifi.initialThroughput, kWifi.throughputThreshold, kWifi.latencyThreshold,
                       kWifi.coldStartCeiling, std::move(options));
  for (int run = 0; run < 2; ++run) {
    m.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // 36 intervals
    EXPECT_LE(clockReads.load(), 2) << "passes while nothing was fed";
    const std::uint64_t sequence = 1 + static_cast<std::uint64_t>(run);
    EXPECT_EQ(decided(m, sequence, 1'024'000, 0.002).sequence, sequence);
    const int afterFeed = clockReads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(clockReads.load() - afterFeed, 2) << "passes after the measurement was decided on";
    const auto stopAt = std::chrono::steady_clock::now();
    m.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(100));
    clockReads = 0;
  }
}

// The owner hands over measurements and reads results while the thread decides.
TEST(MachineThread, OwnerCallsRaceTheDecisionThread) {
  SorvikStateMachine m(kIntervalMs, kWifi.initialThroughput, kWifi.throughputThreshold, kWifi.latencyThreshold,
                       kWifi.coldStartCeiling);
  for (int run = 0; run < 3; ++run) {
    m.start();
    std::uint64_t lastSeen = 0;
    const std::uint64_t base = static_cast<std::uint64_t>(run) * 1000;
    for (std::uint64_t s = base + 1; s <= base + 300; ++s) {
      m.updateMeasurement(s, 900'000 + static_cast<double>(s % 7) * 50'000, 0.002 + static_cast<double>(s % 5) * 1e-4);
      SorvikStateInfo info{};
      m.getState(&info);
      // Decisions follow the measurements handed over, never run ahead of them.
      if (info.sequence != 0 && info.sequence > base) {
        EXPECT_GE(info.sequence, lastSeen);
        EXPECT_LE(info.sequence, s);
        lastSeen = info.sequence;
      }
      EXPECT_GE(info.meteredThroughput, kFloor);
      if (s % 50 == 0) std::this_thread::yield();
    }
    decided(m, base + 301, 1'000'000, 0.002);
    m.stop();
  }
}

}  // namespace
}  // namespace sorvik_rate_control::rate_state_machine
