#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/Codec/RateControl/KalmanFilter/qx_kalman_filter.h"
#include "app/libs/Codec/RateControl/RegressionAnalysis/qx_regression_analysis.h"
#include "app/libs/Codec/RateControl/qx_rate_control.h"
#include "app/libs/Codec/tests/rate_control_fakes.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "platform/corewlan/wifi_client.h"
#include "platform/foundation/property_list.h"
#include "tests/support/process_threads.h"

namespace app::codec::rate_control {
namespace {

using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::PlistDictionary;
using testing::LogLines;
using testing::MachineScript;

constexpr double kKalmanInterval = 1.0 / 180.0;

struct Fixture {
  std::shared_ptr<MachineScript> script = std::make_shared<MachineScript>();
  std::shared_ptr<double> now = std::make_shared<double>(1000.0);
  LogLines log;
  NotificationCenter center;
  std::int64_t savedMeter = 0;
  std::shared_ptr<platform::corewlan::WifiClient> wifi;

  QXRateControlEnvironment environment() {
    QXRateControlEnvironment env;
    env.clock = [clock = now] { return *clock; };
    env.log = log.sink();
    env.wifi = wifi;
    env.machineFactory = testing::scriptedFactory(script);
    env.loadInitialMeter = [this] { return savedMeter; };
    env.center = &center;
    return env;
  }
  void postLinkChange(std::optional<bool> wired) {
    Notification note{std::string(framework::networking::connectivity::QXHostPrimaryInterfaceDidChangeNotification),
                      {}};
    if (wired) note.object = PlistDictionary{{"isWiredInterface", *wired}};
    center.postNotification(note);
  }
  void script_states(std::initializer_list<SorvikStateInfo> states) {
    const std::lock_guard guard(script->lock);
    script->states.assign(states.begin(), states.end());
  }
  // The Kalman filter under the encoder service's maximum, its machine saying nothing new.
  std::shared_ptr<QXRateControl> kalman(double machineThroughput) {
    auto control = QXRateControl::create(environment());
    control->setMaxThroughput(104857600);
    control->setRateControlMode(0);
    script_states({{1, machineThroughput, NoChange}});
    return control;
  }
};

struct Limits final : QXRateControlAlgorithmDataSource {
  std::int64_t min = 0, max = 0;
  std::int64_t minThroughput() const override { return min; }
  std::int64_t maxThroughput() const override { return max; }
};

TEST(RateControl, WithoutAlgorithmEveryCallAnswersZero) {
  Fixture f;
  auto control = QXRateControl::create(f.environment());
  EXPECT_EQ(control->controlDecision(0.01, 0.01, 1e6, 1e6), 0.0);
  EXPECT_EQ(control->lastDecisionTime(), 1000.0);
}

TEST(RateControl, KalmanDecidesOncePerInterval) {
  Fixture f;
  auto control = QXRateControl::create(f.environment());
  auto recorder = std::make_shared<QXRateControlRecorder>(std::nullopt, f.log.sink());
  control->setRecorder(recorder);
  control->setMaxThroughput(104857600);
  control->setRateControlMode(0);
  f.script_states({{1, 2'000'000, Increase}});
  const double raised = control->controlDecision(0.01, 0.02, 1e6, 2e6);
  EXPECT_GT(raised, 1'024'000);
  *f.now += 0.003;
  f.script_states({{2, 500'000, Decrease}});
  EXPECT_EQ(control->controlDecision(0.01, 0.02, 1e6, 2e6), raised);
  EXPECT_EQ(recorder->recordCount(), 1u);
  EXPECT_FALSE(control->hasEnoughTimeElapsedSinceLastDecision());
  *f.now += kKalmanInterval;
  // The machine's cut of 1 % on the budget, not its own figure.
  EXPECT_DOUBLE_EQ(control->controlDecision(0.01, 0.02, 1e6, 2e6), 0.99 * raised);
  EXPECT_EQ(recorder->recordCount(), 2u);
  // The machine gets the last values and the sequence counted from 0 (the first only primes it).
  const std::lock_guard guard(f.script->lock);
  ASSERT_EQ(f.script->measurements.size(), 2u);
  EXPECT_EQ(f.script->measurements[0].sequence, 0u);
  EXPECT_EQ(f.script->measurements[1].sequence, 1u);
  EXPECT_EQ(f.script->measurements[0].throughput, 2e6);
  EXPECT_EQ(f.script->measurements[0].rtt, 0.02);
}

TEST(RateControl, KalmanStatesMapToDecisions) {
  struct Case {
    sorvikControlState_t state;
    std::int64_t min, max;
    double expected;
  };
  // The machine's steps (+8192, -1 %) move the budget, never to the machine's own figure (3,000,000
  // here), within the bounds; 1e6 of 1,024,000 delivered is no link that carried all.
  const Case cases[] = {
      {NoChange, 0, 104857600, 1'024'000},
      {DecreaseDrift, 0, 104857600, 1'024'000},  // Hold
      {Increase, 0, 104857600, 1'032'192},
      {Increase, 0, 1'030'000, 1'030'000},
      {Increase, 0, 0, 1'032'192},  // no maximum set means no cap, not a rate of 0
      {Decrease, 0, 0, 1'013'760},
      {Decrease, 1'020'000, 0, 1'020'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    Fixture f;
    auto control = QXRateControl::create(f.environment());
    control->setMinThroughput(c.min);
    control->setMaxThroughput(c.max);
    control->setRateControlMode(0);
    f.script_states({{1, 3'000'000, c.state}});
    EXPECT_EQ(control->controlDecision(0.01, 0.01, 1e6, 1e6), c.expected);
  }
}

TEST(RateControl, StoppedMachineHolds) {
  Fixture f;
  f.script->running = false;
  auto control = QXRateControl::create(f.environment());
  control->setRateControlMode(2);
  f.script_states({{1, 3'000'000, Increase}});
  EXPECT_EQ(control->controlDecision(0.01, 0.01, 1e6, 1e6), 1'024'000);
}

TEST(RateControl, LinkChangesRebuildTheMachine) {
  struct Case {
    std::optional<bool> wired;
    double wifiMbps;
    std::int64_t savedMeter;
    double initial, throughputChange, coldStart;
  };
  const Case cases[] = {
      {true, 300, 0, 26'214'400, 50 * 1024, 0},
      {false, 300, 0, 1'024'000, 15 * 1024, 300 * 62'500},
      {std::nullopt, 0, 0, 1'024'000, 15 * 1024, 0},
      {false, 0, 700'000, 700'000, 15 * 1024, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    Fixture f;
    f.savedMeter = c.savedMeter;
    if (c.wifiMbps > 0) f.wifi = std::make_shared<platform::corewlan::FixedWifiClient>("wlan0", "Net", c.wifiMbps);
    auto control = QXRateControl::create(f.environment());
    control->setRateControlMode(0);
    f.postLinkChange(c.wired);
    EXPECT_EQ(control->meteredThroughput(), c.initial);
    const std::lock_guard guard(f.script->lock);
    ASSERT_EQ(f.script->created.size(), 3u);  // creation, the mode's own change, the notification
    EXPECT_EQ(f.script->alive, 1);
    const auto& made = f.script->created.back();
    EXPECT_DOUBLE_EQ(made.periodMs, 1000.0 / 180.0);
    EXPECT_EQ(made.initialThroughput, c.initial);
    EXPECT_EQ(made.throughputChange, c.throughputChange);
    EXPECT_DOUBLE_EQ(made.rttChange, 0.0035);
    EXPECT_EQ(made.coldStart, c.coldStart);
  }
}

TEST(RateControl, LinkChangeLogsAndRegressionKeepsTheKalmanStart) {
  Fixture f;
  auto control = QXRateControl::create(f.environment());
  control->setRateControlMode(0);
  EXPECT_EQ(control->meteredThroughput(), 1'024'000);
  EXPECT_EQ(f.log.count("__primaryInterfaceChange: isWired: NO, rate_control_wired: NO"), 1u);
  control->setRateControlMode(1);
  EXPECT_EQ(control->rateControlMode(), 1);
  EXPECT_EQ(control->meteredThroughput(), 1'024'000);
  f.postLinkChange(true);
  EXPECT_EQ(f.log.count("__primaryInterfaceChange: isWired: YES, rate_control_wired: YES"), 1u);
  EXPECT_EQ(control->meteredThroughput(), 1'048'576);
}

// Ten samples 0.1 s apart, then more; answers each decision.
std::vector<QXRateControlDecision> feed(QXRegressionAnalysis& analysis, std::size_t count, double rtt0Ms,
                                        double rttStepMs, double throughput0KiB, double throughputStepKiB) {
  std::vector<QXRateControlDecision> decisions;
  for (std::size_t i = 0; i < count; ++i) {
    const double rtt = (rtt0Ms + rttStepMs * static_cast<double>(i)) / 1000;
    const double throughput = (throughput0KiB + throughputStepKiB * static_cast<double>(i)) * 1024;
    decisions.push_back(analysis.controlDecision(rtt, 0, throughput, 0));
  }
  return decisions;
}

TEST(RegressionAnalysis, WindowDecisions) {
  using D = QXRateControlDecision;
  struct Case {
    const char* name;
    double rtt0, rttStep, throughput0, throughputStep;
    std::vector<D> expected;
  };
  const std::vector<D> tenHolds(10, D::Hold);
  auto then = [&](std::vector<D> tail) {
    std::vector<D> all = tenHolds;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Case cases[] = {
      // Throughput rises relatively faster: 0.4 KiB/s a sample reaches the 1 KiB/s threshold on the third.
      {"correlated rise", 10, 0.001, 1000, 0.4, then({D::Hold, D::Hold, D::Increase, D::Hold, D::Hold, D::Increase})},
      {"latency rises faster", 10, 0.5, 1000, 0.01, then({D::Hold, D::Decrease, D::Hold, D::Decrease})},
      {"constant", 10, 0, 1000, 0, then({D::Hold, D::Hold, D::Hold})},
      {"zero", 0, 0, 0, 0, then({D::Hold, D::Hold, D::Hold})},
      {"constant latency", 10, 0, 1000, 5, then({D::Hold, D::Hold, D::Hold})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QXRegressionAnalysis analysis({}, QXRateControlEnvironment{});
    EXPECT_EQ(feed(analysis, c.expected.size(), c.rtt0, c.rttStep, c.throughput0, c.throughputStep), c.expected);
  }
}

TEST(RegressionAnalysis, ImprovementAccumulatesUntilAnIncrease) {
  QXRegressionAnalysis analysis({}, QXRateControlEnvironment{});
  feed(analysis, 12, 10, 0.001, 1000, 0.4);
  EXPECT_NEAR(analysis.throughputImprovement(), 0.8, 1e-6);
  EXPECT_TRUE(analysis.canMakeWindowDecisionBasedOnPreviousSamples());
}

TEST(RegressionAnalysis, BoundsAndSteps) {
  using D = QXRateControlDecision;
  struct Case {
    D decision;
    std::int64_t min, max;
    double current, expected;
  };
  const Case cases[] = {
      {D::Increase, 0, 104857600, 512'000, 563'200},
      {D::Increase, 0, 540'000, 512'000, 540'000},
      {D::Increase, 0, 0, 512'000, 563'200},
      {D::Decrease, 0, 0, 1'000'000, 920'000},
      {D::Decrease, 950'000, 0, 1'000'000, 950'000},
      {D::Hold, 0, 0, 777, 777},
  };
  for (const Case& c : cases) {
    auto limits = std::make_shared<Limits>();
    limits->min = c.min;
    limits->max = c.max;
    QXRegressionAnalysis analysis(limits, QXRateControlEnvironment{});
    EXPECT_DOUBLE_EQ(analysis.updatedMeteredThroughput(c.decision, c.current), c.expected);
  }
}

TEST(RegressionAnalysis, UsbQuickstartEndsAtTenDecreases) {
  LogLines log;
  QXRateControlEnvironment env;
  env.log = log.sink();
  QXRegressionAnalysis analysis({}, env);
  analysis.rateControlInterfaceDidChange(QXRateControlInterface::Wired);
  // Ten overridden holds grow the step by 20 % each; the ten window decisions are decreases.
  const auto decisions = feed(analysis, 20, 10, 6, 1000, 0.001);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(decisions[i], QXRateControlDecision::Increase) << i;
  for (std::size_t i = 10; i < 20; ++i) EXPECT_EQ(decisions[i], QXRateControlDecision::Decrease) << i;
  EXPECT_TRUE(analysis.usbConfig().quickstartFinished());
  EXPECT_EQ(analysis.usbConfig().quickstartDecreaseCount(), 10u);
  EXPECT_EQ(analysis.usbConfig().additiveIncrease(), 51'200);
  EXPECT_EQ(log.count("USB Quickstart reached decrease limit. Shutting down..."), 1u);
  // Re-enabling leaves the count and the step as they are.
  analysis.rateControlInterfaceDidChange(QXRateControlInterface::Wired);
  EXPECT_FALSE(analysis.usbConfig().quickstartFinished());
  EXPECT_EQ(analysis.usbConfig().quickstartDecreaseCount(), 10u);
}

TEST(RegressionAnalysis, UsbQuickstartEndsAtTheMaximum) {
  LogLines log;
  QXRateControlEnvironment env;
  env.log = log.sink();
  auto limits = std::make_shared<Limits>();
  limits->max = 1'100'000;
  QXRegressionAnalysis analysis(limits, env);
  analysis.rateControlInterfaceDidChange(QXRateControlInterface::Wired);
  EXPECT_EQ(analysis.controlDecision(0.01, 0, 1e6, 0), QXRateControlDecision::Increase);
  EXPECT_DOUBLE_EQ(analysis.usbConfig().additiveIncrease(), 51'200 * 1.2);
  EXPECT_EQ(analysis.updatedMeteredThroughput(QXRateControlDecision::Increase, 1'048'576), 1'100'000);
  EXPECT_TRUE(analysis.usbConfig().quickstartFinished());
  EXPECT_EQ(analysis.usbConfig().additiveIncrease(), 51'200);
  EXPECT_EQ(log.count("Throughput maximum reached. Turning off USB Quickstart."), 1u);
  EXPECT_EQ(log.count("USB Quickstart Go!"), 1u);
}

QXRateControlEnvironment realMachineEnvironment(NotificationCenter& center) {
  QXRateControlEnvironment env;
  env.center = &center;
  env.log = [](QXLogLevel, std::string_view, int, const std::string&) {};
  return env;
}

TEST(RateControlWithMachine, LinkChangesLeaveOneMachineThread) {
  NotificationCenter center;
  const std::size_t before = test_support::threadCount();
  auto control = QXRateControl::create(realMachineEnvironment(center));
  control->setRateControlMode(0);
  for (const bool wired : {true, false, true}) {
    center.postNotificationName(std::string(framework::networking::connectivity::QXHostPrimaryInterfaceDidChangeNotification),
                                PlistDictionary{{"isWiredInterface", wired}});
  }
  EXPECT_EQ(test_support::threadCountOnceSettled(before + 1), before + 1);
  EXPECT_EQ(control->meteredThroughput(), 26'214'400);
  control.reset();
  EXPECT_EQ(test_support::threadCountOnceSettled(before), before);
}

TEST(RateControlWithMachine, LinkChangesRaceDecisions) {
  NotificationCenter center;
  auto control = QXRateControl::create(realMachineEnvironment(center));
  control->setMaxThroughput(104857600);
  control->setRateControlMode(0);
  std::atomic<bool> done{false};
  std::thread meter([&] {
    while (!done.load()) {
      const double rate = control->controlDecision(0.005, 0.005, 2e6, 2e6);
      EXPECT_GE(rate, 0);
    }
  });
  for (int i = 0; i < 20; ++i) {
    center.postNotificationName(std::string(framework::networking::connectivity::QXHostPrimaryInterfaceDidChangeNotification),
                                PlistDictionary{{"isWiredInterface", i % 2 == 0}});
    if (i % 5 == 0) control->setRateControlMode(i % 10 == 0 ? 1 : 0);
  }
  done.store(true);
  meter.join();
}

}  // namespace
}  // namespace app::codec::rate_control

namespace app::codec::rate_control {
namespace {

// The Kalman filter's budget on a link that answers as a link does: what was sent arrives (less
// the loss), and a queue (round trip above the least) builds while the budget is above capacity.
// The machine says nothing new (NoChange), as once the sender is held to the budget.
struct LinkRun {
  double capacity;
  double loss = 0;
  double budget;
  double rtt = 0.004;
};
// A stream link's write thread as the rate control reads it: the bytes written and waiting, as
// the caller's simulation leaves them, `elapsed` seconds into the link.
QXLinkSendSideSource writeBacklog(const double& elapsed, const double& written, const double& waiting) {
  return [&elapsed, &written, &waiting] {
    const auto at = std::chrono::steady_clock::time_point{} + std::chrono::hours(1) +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(elapsed));
    return QXLinkSendSide{true,
                          sorvik_rate_control::link_guard::BacklogSample{at, static_cast<std::uint64_t>(written),
                                                                         static_cast<std::uint64_t>(waiting)},
                          {},
                          at};
  };
}

double runLink(Fixture& f, QXRateControl& control, LinkRun& link, double seconds) {
  double queue = 0;
  for (double t = 0; t < seconds; t += 1.0 / 60) {
    *f.now += 1.0 / 60;
    queue = std::max(0.0, queue + (link.budget - link.capacity) / 60);
    link.rtt = 0.004 + queue / link.capacity;
    const double delivered = std::min(link.budget, link.capacity) * (1 - link.loss);
    control.setLossShare(link.loss);
    control.addSendInterval(link.budget / 60, link.budget / 60);
    link.budget = control.controlDecision(link.rtt, link.rtt, delivered, delivered);
  }
  return link.budget;
}

TEST(RateControl, KalmanBudgetFindsALinkThatCarriesMore) {
  Fixture f;
  auto control = QXRateControl::create(f.environment());
  control->setMaxThroughput(104857600);
  control->setRateControlMode(0);
  f.script_states({{1, 1'024'000, NoChange}});
  LinkRun link{7'000'000, 0, control->meteredThroughput()};
  // Held at its start before; now it climbs while all is carried, and settles under the link.
  EXPECT_GT(runLink(f, *control, link, 20), 0.8 * link.capacity);
  const double settled = runLink(f, *control, link, 20);
  EXPECT_LE(settled, 1.05 * link.capacity);
  EXPECT_GE(settled, 0.8 * link.capacity);
}

// From the Wi-Fi default of 1,024,000 B/s the budget reaches a fast link within two seconds, as a
// link's rate would be found, and then keeps within 0.8-1.0 of what it delivers.
TEST(RateControl, KalmanBudgetProbesUpToAFastLinkWithinTwoSeconds) {
  struct Case {
    double capacity, loss;
  };
  for (const Case c : {Case{10'000'000, 0.0}, Case{10'000'000, 0.05}, Case{2'000'000, 0.01}}) {
    SCOPED_TRACE(::testing::Message() << c.capacity << " B/s, loss " << c.loss);
    Fixture f;
    auto control = QXRateControl::create(f.environment());
    control->setMaxThroughput(104857600);
    control->setRateControlMode(0);
    f.script_states({{1, 1'024'000, NoChange}});
    LinkRun link{c.capacity, c.loss, control->meteredThroughput()};
    const double delivers = c.capacity * (1 - c.loss);
    EXPECT_GE(runLink(f, *control, link, 2), 0.8 * delivers);
    runLink(f, *control, link, 8);
    for (int second = 10; second < 40; ++second) {
      const double budget = runLink(f, *control, link, 1);
      EXPECT_GE(budget, 0.8 * delivers) << second << " s";
      EXPECT_LE(budget, delivers) << second << " s";
    }
  }
}

TEST(RateControl, KalmanBudgetCutsOnAQueueAndOnHeavyLoss) {
  struct Case {
    double capacity, loss;
  };
  // A 2 MB/s link under 10 MB/s builds a queue; a 20 MB/s one losing a third has none.
  for (const Case c : {Case{2'000'000, 0.0}, Case{20'000'000, 0.3}}) {
    SCOPED_TRACE(c.loss);
    Fixture f;
    auto control = QXRateControl::create(f.environment());
    control->setMaxThroughput(104857600);
    control->setRateControlMode(0);
    f.script_states({{1, 1'024'000, NoChange}});
    LinkRun link{c.capacity, c.loss, 10'000'000};
    *f.now += 1;
    control->controlDecision(0.004, 0.004, 2e6, 2e6);  // the least round trip seen
    EXPECT_LT(runLink(f, *control, link, 5), 10'000'000 * 0.5);
  }
}

// A stream link whose socket takes bytes only as the link carries them: the rest waits in the write
// thread's backlog, which the tablet's echoes (sent on their own path) do not show. A budget started
// far above the link (a saved rate of a faster one) must come under it and drain the queue.
TEST(RateControl, KalmanBudgetComesUnderAStreamLinkFromItsWriteBacklog) {
  for (const double capacity : {625'000.0, 2'500'000.0}) {
    SCOPED_TRACE(capacity);
    Fixture f;
    auto control = QXRateControl::create(f.environment());
    control->setMaxThroughput(104857600);
    control->setRateControlMode(0);
    f.script_states({{1, 7'000'000, NoChange}});
    double waiting = 0, written = 0, elapsed = 0;
    control->setSendSideSource(writeBacklog(elapsed, written, waiting));
    double budget = 7'000'000;
    double mostLate = 0, mostAfterStart = 0, sumLate = 0;
    int late = 0;
    for (; elapsed < 20; elapsed += 1.0 / 60) {
      *f.now += 1.0 / 60;
      waiting += budget / 60;
      const double taken = std::min(waiting, capacity / 60);
      waiting -= taken;
      written += taken;
      control->setLossShare(0);
      control->addSendInterval(budget / 60, budget / 60);
      budget = control->controlDecision(0.004, 0.004, capacity, capacity);
      if (elapsed > 2) mostAfterStart = std::max(mostAfterStart, budget);
      if (elapsed > 10) {
        mostLate = std::max(mostLate, waiting / capacity);
        sumLate += budget;
        ++late;
      }
    }
    EXPECT_LE(mostAfterStart, 1.5 * capacity);
    // From 10 s the budget probes just past the link and the backlog that builds brings it back.
    EXPECT_LE(sumLate / late, 1.02 * capacity);
    EXPECT_GE(sumLate / late, 0.7 * capacity);
    EXPECT_LT(mostLate, 0.15);  // seconds of bytes waiting
  }
}


struct BudgetLine {
  double budget, highest;
  std::string text;
};
std::vector<BudgetLine> budgetLines(testing::LogLines& log) {
  const std::lock_guard guard(log.lock);
  std::vector<BudgetLine> found;
  for (const auto& line : log.lines) {
    double budget = 0, highest = 0;
    if (std::sscanf(line.c_str(), "rate control: budget %lf B/s, highest %lf B/s", &budget, &highest) == 2) {
      found.push_back({budget, highest, line});
    }
  }
  return found;
}

// The budget is logged once a second of decisions: the budget the rate control answered at the
// line's decision, and the highest it answered since the line before, so that a probe's peak
// between two lines is seen.
TEST(RateControl, TheBudgetIsLoggedOnceASecondWithItsHighestSinceTheLastLine) {
  Fixture f;
  auto control = f.kalman(1'024'000);
  // 10 MB/s carried, then a link of 1 MB/s that queues: the budget probes up, then is cut.
  double capacity = 10'000'000, budget = control->meteredThroughput(), queue = 0, highest = 0;
  std::vector<BudgetLine> expected;
  std::size_t lines = 0;
  for (int step = 0; step < 4 * 180; ++step) {
    if (step == 2 * 180) capacity = 1'000'000;
    *f.now += 1.0 / 180;
    queue = std::max(0.0, queue + (budget - capacity) / 180);
    const double rtt = 0.004 + queue / capacity;
    const double delivered = std::min(budget, capacity);
    control->addSendInterval(budget / 180, budget / 180);
    budget = control->controlDecision(rtt, rtt, delivered, delivered);
    highest = std::max(highest, budget);
    if (const auto now = budgetLines(f.log).size(); now != lines) {
      lines = now;
      expected.push_back({budget, highest, ""});
      highest = budget;
    }
  }
  const auto found = budgetLines(f.log);
  ASSERT_EQ(found.size(), 3u);  // at 1, 2 and 3 s: the first decision starts the count
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(found[i].text);
    EXPECT_NEAR(found[i].budget, expected[i].budget, 1);
    EXPECT_NEAR(found[i].highest, expected[i].highest, 1);
  }
  EXPECT_GT(found[0].budget, 2 * 1'024'000);  // it probed
  EXPECT_GT(found[2].highest, found[2].budget);  // and was cut after the link slowed
  EXPECT_NE(found[0].text.find(", delivered "), std::string::npos);
  EXPECT_NE(found[0].text.find(", send fill 1.00"), std::string::npos);
}


// A loaded machine's encoder: each frame is sized to the budget, but it encodes fewer frames than
// it could send, so it sends only a share of the budget. The budget must still find the link: an
// unused budget is no sign of a full link, a queue is. On a stream link the bytes the socket cannot
// take wait in the write thread's backlog; off one, a queue builds in front of the link.
struct LoadedSender {
  double capacity, share;
  bool stream;
};
std::vector<double> runLoadedSender(const LoadedSender& c, double startBudget, double seconds) {
  Fixture f;
  auto control = f.kalman(startBudget);
  double waiting = 0, written = 0, elapsed = 0, queue = 0;
  if (c.stream) control->setSendSideSource(writeBacklog(elapsed, written, waiting));
  double budget = control->meteredThroughput();
  std::vector<double> each_second;
  for (int step = 1; step <= static_cast<int>(seconds * 60); ++step) {
    elapsed = step / 60.0;
    *f.now += 1.0 / 60;
    const double sent = c.share * budget / 60;
    double delivered = 0, rtt = 0.004;
    if (c.stream) {
      waiting += sent;
      const double taken = std::min(waiting, c.capacity / 60);
      waiting -= taken;
      written += taken;
      delivered = taken * 60;
    } else {
      queue = std::max(0.0, queue + sent - c.capacity / 60);
      rtt += queue / c.capacity;
      delivered = std::min(sent * 60, c.capacity);
    }
    control->setLossShare(0);
    control->addSendInterval(sent, budget / 60);
    budget = control->controlDecision(rtt, rtt, delivered, delivered);
    if (step % 60 == 0) each_second.push_back(budget);
  }
  return each_second;
}

TEST(RateControl, KalmanBudgetFindsTheLinkWhileALoadedSenderUsesPartOfIt) {
  for (const LoadedSender c : {LoadedSender{10'000'000, 0.6, false}, LoadedSender{2'500'000, 0.6, true},
                               LoadedSender{2'500'000, 0.45, false}}) {
    SCOPED_TRACE(::testing::Message() << c.capacity << " B/s, " << c.share << " of the budget sent"
                                      << (c.stream ? ", stream" : ""));
    const auto budgets = runLoadedSender(c, 1'024'000, 60);
    // Within 10 s the budget is at the link (on a stream link past it, until the backlog shows);
    // from 30 s on within 0.8-1.0 of it, as for a sender that fills it.
    EXPECT_GE(budgets[9], 0.8 * c.capacity);
    for (std::size_t second = 30; second < budgets.size(); ++second) {
      EXPECT_GE(budgets[second], 0.8 * c.capacity) << second << " s";
      EXPECT_LE(budgets[second], 1.0 * c.capacity) << second << " s";
    }
  }
}

}  // namespace
}  // namespace app::codec::rate_control
