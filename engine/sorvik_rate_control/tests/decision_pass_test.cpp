// The decision pass, driven by hand on an injected clock: gating, the first decisions, the drift
// tiers, the cold-start ladder, the floor and what a restart keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "support.h"

namespace sorvik_rate_control::rate_state_machine {
namespace {

using namespace std::chrono_literals;
using testing::DrivenMachine;
using testing::kFloor;
using testing::kWifi;
using testing::kWired;
using testing::Params;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DecisionPass, FirstProcessedMeasurement) {
  struct Case {
    const char* name;
    Params params;
    SorvikStateInfo expected;
  };
  const Case cases[] = {
      {"Wi-Fi", kWifi, {1, 1'032'192, Increase}},
      {"wired", kWired, {1, 26'214'400 + 8192, Increase}},
      {"defaults", {1, 512'000, 10'240, 0.005, 0}, {1, 512'000 + 8192, Increase}},
      // The initial throughput rate stays below the threshold; the floor lifts the result.
      {"initial throughput below the threshold", {5, 10'000, 15'360, 0.0035, 0}, {1, kFloor, NoChange}},
  };
  for (const Case& c : cases) {
    DrivenMachine m(c.params);
    EXPECT_EQ(m.feed(1, c.params.initialThroughput, 0.002), c.expected) << c.name;
  }
}

// An Increase needs the previous decision to have been NoChange.
TEST(DecisionPass, NoSecondIncreaseInARow) {
  struct Case {
    const char* name;
    double throughput;
    double latency;
  };
  const Case cases[] = {{"same link", 1'024'000, 0.002},   {"throughput doubled", 2'048'000, 0.002},
                        {"throughput halved", 512'000, 0.002}, {"latency up", 1'024'000, 0.02},
                        {"latency down", 1'024'000, 0.0005},   {"nothing measured", 0, 0}};
  for (const Case& c : cases) {
    DrivenMachine m(kWifi);
    ASSERT_EQ(m.feed(1, 1'024'000, 0.002).state, Increase);
    const SorvikStateInfo second = m.feed(2, c.throughput, c.latency);
    EXPECT_EQ(second.sequence, 2u) << c.name;
    EXPECT_NE(second.state, Increase) << c.name;
  }
}

TEST(DecisionPass, SequenceZeroIsNeverProcessed) {
  DrivenMachine m(kWifi);
  const SorvikStateInfo initial{0, 1'024'000, NoChange};
  EXPECT_EQ(m.feed(0, 5'000'000, 0.001), initial);
  EXPECT_EQ(m.feed(0, 100, 0.5), initial);
  // The filter saw nothing: the first real measurement decides as on a fresh machine.
  EXPECT_EQ(m.feed(1, 1'024'000, 0.002), (SorvikStateInfo{1, 1'032'192, Increase}));
}

TEST(DecisionPass, OnlyTheLaterOfTwoMeasurementsInOneIntervalIsProcessed) {
  DrivenMachine both(kWifi), later(kWifi);
  both.machine().updateMeasurement(1, 9'000'000, 0.3);
  both.machine().updateMeasurement(2, 1'000'000, 0.002);
  both.pass();
  later.feed(2, 1'000'000, 0.002);
  EXPECT_EQ(both.state(), later.state());
  EXPECT_EQ(both.state().sequence, 2u);
  // Neither the filter nor the run kept a trace of the replaced measurement.
  for (std::uint64_t s = 3; s < 8; ++s) EXPECT_EQ(both.feed(s, 1'100'000, 0.003), later.feed(s, 1'100'000, 0.003));
}

TEST(DecisionPass, NothingIsTakenOrGivenWhileNotRunning) {
  DrivenMachine m(kWifi);
  m.stop();
  const SorvikStateInfo untouched{77, 7, DecreaseDrift};
  SorvikStateInfo out = untouched;
  m.machine().updateMeasurement(5, 2'000'000, 0.003);
  m.machine().getState(&out);
  EXPECT_EQ(out, untouched);
  std::uint64_t sequence = 1;
  double throughput = 1, latency = 1, metered = 1;
  m.machine().getCurrentParams(sequence, throughput, latency, metered);
  EXPECT_EQ(sequence, 0u);
  EXPECT_EQ(throughput, 0);
  EXPECT_EQ(latency, 0);
  EXPECT_EQ(metered, 1'024'000);
  // A stop request ends the run at the start of its next pass.
  EXPECT_EQ(m.pass(), std::nullopt);
}

TEST(DecisionPass, CurrentParams) {
  DrivenMachine m(kWifi);
  std::uint64_t sequence = 0;
  double throughput = 0, latency = 0, metered = 0;
  m.machine().updateMeasurement(5, 2'000'000, 0.003);
  m.machine().getCurrentParams(sequence, throughput, latency, metered);
  EXPECT_EQ(sequence, 5u);
  EXPECT_EQ(throughput, 2'000'000);
  EXPECT_EQ(latency, 0.003);
  EXPECT_EQ(metered, 1'024'000);
  m.pass();
  m.machine().getCurrentParams(sequence, throughput, latency, metered);
  EXPECT_EQ(sequence, 5u);
  EXPECT_EQ(metered, m.state().meteredThroughput);
  EXPECT_EQ(metered, 1'032'192);
}

// The pass sleeps out the rest of its interval, also when no measurement came, at microsecond
// resolution.
TEST(DecisionPass, RestOfTheIntervalOnTheInjectedClock) {
  struct Case {
    double intervalMs;
    std::chrono::nanoseconds passTakes;
    std::chrono::microseconds sleeps;
  };
  const Case cases[] = {{5, 0ns, 5000us},           {5, 1500us, 3500us}, {5, 1234567ns, 3766us},
                        {5, 4999us, 1us},           {5, 5000us, 0us},    {5, 7ms, 0us},
                        {0.0015, 0ns, 1us},         {0, 0ns, 0us},       {-3, 0ns, 0us},
                        {1e300, 0ns, std::chrono::microseconds::max()}};
  for (const Case& c : cases) {
    for (const bool newMeasurement : {true, false}) {
      DrivenMachine m({c.intervalMs, 1'024'000, 15'360, 0.0035, 0});
      if (newMeasurement) m.machine().updateMeasurement(1, 1'000'000, 0.002);
      m.time.step = c.passTakes;
      EXPECT_EQ(m.pass(), c.sleeps) << c.intervalMs << " ms, pass of " << c.passTakes.count() << " ns";
    }
  }
}

TEST(DecisionPass, DriftTiersAreInclusive) {
  struct Case {
    double deviation;
    std::optional<double> delta;
  };
  const Case cases[] = {{0, std::nullopt},     {0.00999, std::nullopt}, {0.01, -10'000},  {0.0999, -10'000},
                        {0.1, -20'000},        {0.3179, -20'000},       {0.318, -100'000}, {5, -100'000},
                        {kNaN, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(DecisionRun::latencyIsDrifting(c.deviation, 1'000'000), c.delta) << c.deviation;
  }
}

TEST(DecisionPass, DriftDecreasesAndStartsTheDeviationAfresh) {
  DrivenMachine m(kWifi);
  ASSERT_EQ(m.feed(1, 1'024'000, 1.0).state, Increase);
  // The first prediction of the latency was 0, a whole second below the lowest latency.
  const SorvikStateInfo drift = m.feed(2, 1'024'000, 1.0);
  EXPECT_EQ(drift, (SorvikStateInfo{2, 1'032'192 + -0.10 * 1'032'192, DecreaseDrift}));
  // The deviation restarts with one sample, which has none.
  EXPECT_NE(m.feed(3, 1'024'000, 1.0).state, DecreaseDrift);
}

// The metered throughput a pass with the given decision publishes from `base`.
double after(sorvikControlState_t state, double base) {
  switch (state) {
    case Increase: return std::max(kFloor, base + 8192);
    case Decrease: return std::max(kFloor, base - 0.01 * base);
    default: return std::max(kFloor, base);
  }
}

TEST(DecisionPass, ColdStartLadder) {
  struct Run {
    std::uint64_t first, last;
  };
  struct Case {
    const char* name;
    double ceiling;
    std::vector<Run> runs;  // a restart between runs
    std::map<std::uint64_t, std::uint64_t> steps;  // sequence → step of the ceiling's tenths
  };
  const std::map<std::uint64_t, std::uint64_t> sixSteps{{30, 1}, {60, 2}, {90, 3}, {120, 4}, {150, 5}, {180, 6}};
  const Case cases[] = {
      {"six steps, a seventh attempt, none after a restart", 10'000'000, {{1, 240}, {241, 330}}, sixSteps},
      {"steps lower the metered throughput too", 2'000'000, {{1, 200}}, sixSteps},
      {"no ceiling, no cold start", 0, {{1, 100}}, {}},
      {"a restart climbs again until seven attempts", 10'000'000, {{1, 100}, {101, 250}},
       {{30, 1}, {60, 2}, {90, 3}, {101, 1}, {131, 2}, {161, 3}, {191, 4}}},
  };
  for (const Case& c : cases) {
    DrivenMachine m({5, 1'024'000, 15'360, 0.0035, c.ceiling});
    for (std::size_t r = 0; r < c.runs.size(); ++r) {
      if (r > 0) m.restart();
      for (std::uint64_t s = c.runs[r].first; s <= c.runs[r].last; ++s) {
        const double before = m.state().meteredThroughput;
        // Saturated: far above 95 % of any metered throughput here.
        const SorvikStateInfo now = m.feed(s, 1e9, 0.001);
        const auto step = c.steps.find(s);
        const double base = step == c.steps.end() ? before : static_cast<double>(step->second) * 0.1 * c.ceiling;
        ASSERT_NE(now.state, DecreaseDrift) << c.name << " at " << s;
        ASSERT_EQ(now.meteredThroughput, after(now.state, base)) << c.name << " at " << s;
      }
    }
  }
}

TEST(DecisionPass, ColdStartWaitsForSaturation) {
  DrivenMachine m(kWifi);
  for (std::uint64_t s = 1; s < 30; ++s) m.feed(s, 1e9, 0.001);
  const double before = m.state().meteredThroughput;
  // Below 95 % of the metered throughput: no step, whatever the sequence.
  const SorvikStateInfo now = m.feed(30, 0.94 * before, 0.001);
  EXPECT_EQ(now.meteredThroughput, after(now.state, before));
  const SorvikStateInfo stepped = m.feed(31, 1e9, 0.001);
  EXPECT_EQ(stepped.meteredThroughput, after(stepped.state, 0.1 * kWifi.coldStartCeiling));
}

TEST(DecisionPass, FloorHoldsForEveryInput) {
  struct Case {
    const char* name;
    Params params;
    double throughput;
    double latency;
  };
  const Case cases[] = {
      {"initial below the floor", {5, 1000, 15'360, 0.0035, 0}, 1000, 0.002},
      {"initial zero", {5, 0, 15'360, 0.0035, 0}, 0, 0.002},
      {"initial negative", {5, -5e6, 15'360, 0.0035, 0}, 1e6, 0.002},
      {"initial NaN", {5, kNaN, 15'360, 0.0035, 0}, 1e6, 0.002},
      {"initial −∞", {5, -kInf, 15'360, 0.0035, 0}, 1e6, 0.002},
      {"initial +∞", {5, kInf, 15'360, 0.0035, 0}, 1e6, 0.002},
      {"throughput NaN", kWifi, kNaN, 0.002},
      {"throughput +∞", kWifi, kInf, 0.002},
      {"throughput −∞", kWifi, -kInf, 0.002},
      {"throughput negative", kWifi, -1e9, 0.002},
      {"latency NaN", kWifi, 1e6, kNaN},
      {"latency +∞", kWifi, 1e6, kInf},
      {"latency −∞", kWifi, 1e6, -kInf},
      {"ceiling +∞, saturated", {5, 1'024'000, 15'360, 0.0035, kInf}, kInf, 0.002},
      {"ceiling NaN", {5, 1'024'000, 15'360, 0.0035, kNaN}, 1e9, 0.002},
      {"thresholds NaN", {5, 1'024'000, kNaN, kNaN, 0}, 1e6, 0.002},
  };
  for (const Case& c : cases) {
    DrivenMachine m(c.params);
    for (std::uint64_t s = 1; s <= 70; ++s) {
      const SorvikStateInfo now = m.feed(s, c.throughput, c.latency);
      ASSERT_EQ(now.sequence, s) << c.name;
      ASSERT_GE(now.meteredThroughput, kFloor) << c.name << " at " << s;
    }
  }
  // A metered throughput that is not a number publishes the floor, not NaN.
  DrivenMachine nan({5, kNaN, 15'360, 0.0035, 0});
  EXPECT_EQ(nan.feed(1, 1e6, 0.002), (SorvikStateInfo{1, kFloor, NoChange}));
}

// A restart begins a fresh run (no prior decision, no sums) on the kept members.
TEST(DecisionPass, RestartKeepsTheMembersAndStartsTheRunAfresh) {
  DrivenMachine kept(kWifi), restarted(kWifi);
  for (DrivenMachine* m : {&kept, &restarted}) ASSERT_EQ(m->feed(1, 1'024'000, 0.002).state, Increase);
  restarted.restart();
  EXPECT_EQ(restarted.state(), (SorvikStateInfo{1, 1'032'192, Increase}));
  EXPECT_EQ(kept.feed(2, 1'024'000, 0.002), (SorvikStateInfo{2, 1'032'192, NoChange}));
  EXPECT_EQ(restarted.feed(2, 1'024'000, 0.002), (SorvikStateInfo{2, 1'032'192 + 8192, Increase}));
}

}  // namespace
}  // namespace sorvik_rate_control::rate_state_machine
