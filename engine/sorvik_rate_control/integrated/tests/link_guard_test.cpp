// The link's own signals on the budget: the machine's steps applied to the budget in force, cuts on
// queueing and heavy loss bounded per round trip, rises when the link carried all it was given, and
// off a stream link the level a standing queue found, and on a stream link the local backlog:
// floods cut at once, rises held to the link's measured rate, and at the start a TCP socket's
// kernel's delivery-rate estimates bounding both.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "sorvik_rate_control/integrated/link_guard.h"

namespace sorvik_rate_control::integrated {
namespace {

using kalman::ControlDecision;
using namespace std::chrono_literals;
using Instant = LinkGuard::Instant;

constexpr double kStep = 15'360;  // the Wi-Fi throughput threshold
const Instant kStart{};

TEST(LinkGuard, OneDecisionFromALinkWhoseLeastRoundTripIs4ms) {
  struct Case {
    const char* name;
    ControlDecision decision;
    LinkSample sample;
    double expected;
  };
  constexpr double M = 1'000'000;
  const Case cases[] = {
      {"carried, no queue: one threshold up", ControlDecision::NoChange, {0.004, M, M, 0}, M + kStep},
      {"carried with random loss: up", ControlDecision::NoChange, {0.004, 0.95 * M, M, 0.05}, M + kStep},
      {"the machine's increase is not added to the rise", ControlDecision::Increase, {0.004, M, M, 0}, M + kStep},
      {"not carried, no queue: the machine's +8192 only", ControlDecision::Increase, {0.004, 0.5 * M, M, 0},
       M + 8192},
      {"not carried: no change stays", ControlDecision::NoChange, {0.004, 0.5 * M, M, 0}, M},
      {"the machine's decrease: -1 % of the budget", ControlDecision::Decrease, {0.004, M, M, 0}, 0.99 * M},
      {"queue of 10 ms is still clear", ControlDecision::NoChange, {0.014, M, M, 0}, M + kStep},
      {"queue over 10 ms, all delivered: -5 %", ControlDecision::NoChange, {0.0141, M, M, 0}, 0.95 * M},
      {"queue, 90 % delivered: to 95 % of it", ControlDecision::NoChange, {0.05, 0.9 * M, M, 0}, 0.855 * M},
      {"queue, 20 % delivered: a cut is at most 15 %", ControlDecision::NoChange, {0.2, 0.2 * M, M, 0}, 0.85 * M},
      {"queue with the machine's increase: still a cut", ControlDecision::Increase, {0.05, M, M, 0}, 0.95 * M},
      {"heavy loss without a queue: a cut", ControlDecision::NoChange, {0.004, 0.5 * M, M, 0.5}, 0.85 * M},
      {"loss of 10 % is tolerated", ControlDecision::NoChange, {0.004, 0.9 * M, M, 0.10}, M + kStep},
      {"a loss share that is not a number counts as none", ControlDecision::NoChange, {0.004, M, M, std::nan("")},
       M + kStep},
      {"nothing sent: nothing carried", ControlDecision::NoChange, {0.004, M, 0, 0}, M},
      // The sender's use of the budget, off a stream link: the encoder keeps under the budget.
      {"85 % used, all of it arrived: up", ControlDecision::NoChange, {0.004, 0.85 * M, M, 0, true, {}, false, 0.85},
       M + kStep},
      {"85 % used, 70 % arrived: not carried", ControlDecision::NoChange, {0.004, 0.7 * M, M, 0, true, {}, false, 0.85},
       M},
      // A loaded machine sends a share of any budget: what it sends grows with the budget.
      {"half used, all of it arrived: up", ControlDecision::NoChange, {0.004, 0.5 * M, M, 0, true, {}, false, 0.5},
       M + kStep},
      {"half used, 40 % arrived: not carried", ControlDecision::NoChange, {0.004, 0.4 * M, M, 0, true, {}, false, 0.5},
       M},
      {"a third used, all of it arrived: a light picture, no rise", ControlDecision::NoChange,
       {0.004, 0.3 * M, M, 0, true, {}, false, 0.3}, M},
      {"queue, 85 % used and all of it arrived: -5 %", ControlDecision::NoChange,
       {0.05, 0.85 * M, M, 0, true, {}, false, 0.85}, 0.95 * M},
      {"a stream link judges against what was sent", ControlDecision::NoChange,
       {0.004, 0.85 * M, M, 0, true, {}, true, 0.85}, M + kStep},
      {"a stream link, 85 % used, 70 % arrived: not carried", ControlDecision::NoChange,
       {0.004, 0.7 * M, M, 0, true, {}, true, 0.85}, M},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkGuard guard(kStep);
    guard.next(ControlDecision::NoChange, M, {0.004, 0, 0, 0}, kStart);  // learns the least round trip
    // A queue counts from its second sample in a row.
    guard.next(ControlDecision::NoChange, M, c.sample, kStart + 1s);
    EXPECT_NEAR(guard.next(c.decision, M, c.sample, kStart + 2s), c.expected, 1e-6);
  }
}

TEST(LinkGuard, OneLateEchoHoldsTheBudgetWithoutACut) {
  LinkGuard guard(kStep);
  guard.next(ControlDecision::NoChange, 1e6, {0.004, 1e6, 1e6, 0}, kStart);
  EXPECT_EQ(guard.next(ControlDecision::Increase, 1e6, {0.080, 1e6, 1e6, 0}, kStart + 1s), 1e6)
      << "no rise, not even the machine's";
  EXPECT_NEAR(guard.next(ControlDecision::Decrease, 1e6, {0.080, 1e6, 1e6, 0}, kStart + 2s), 0.95e6, 1e-6)
      << "the second sample in a row is a queue";
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, 0.95e6, {0.004, 0.95e6, 0.95e6, 0}, kStart + 3s),
              0.95e6 + kStep / 4, 1e-6);
}

// Decisions come every interval, echoes more seldom: one late echo read on several calls is not a
// queue, nor does a queue already counted cut again on an echo read twice.
TEST(LinkGuard, AnEchoReadAgainIsNotANewSample) {
  LinkGuard guard(kStep);
  guard.next(ControlDecision::NoChange, 1e6, {0.004, 1e6, 1e6, 0}, kStart);
  const LinkSample late{0.080, 1e6, 1e6, 0, true};
  LinkSample again = late;
  again.fresh_rtt = false;
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 1e6, late, kStart + 1s), 1e6);
  for (int call = 0; call < 5; ++call) {
    EXPECT_EQ(guard.next(ControlDecision::Increase, 1e6, again, kStart + 2s + call * 1s), 1e6)
        << "held without a cut or a rise";
  }
  const double cut = guard.next(ControlDecision::NoChange, 1e6, late, kStart + 8s);
  EXPECT_NEAR(cut, 0.95e6, 1e-6) << "the second echo in a row is a queue";
  EXPECT_EQ(guard.next(ControlDecision::NoChange, cut, again, kStart + 9s), cut) << "and it is not cut for twice";
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, cut, late, kStart + 10s), 0.95 * cut, 1e-6);
}

TEST(LinkGuard, CutsOncePerRoundTripWhileTheQueueAnswers) {
  LinkGuard guard(kStep);
  guard.next(ControlDecision::NoChange, 1e6, {0.004, 1e6, 1e6, 0}, kStart);
  const LinkSample queued{0.080, 1e6, 1e6, 0};
  guard.next(ControlDecision::NoChange, 1e6, queued, kStart);
  double budget = guard.next(ControlDecision::NoChange, 1e6, queued, kStart);
  EXPECT_NEAR(budget, 0.95e6, 1e-6);
  // Within the 80 ms round trip: held, not cut again, not raised by the machine either.
  EXPECT_EQ(guard.next(ControlDecision::NoChange, budget, queued, kStart + 79ms), budget);
  EXPECT_EQ(guard.next(ControlDecision::Increase, budget, queued, kStart + 79ms), budget);
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, budget, queued, kStart + 80ms), 0.95 * budget, 1e-6);
}

TEST(LinkGuard, AQueueOfSecondsIsCutEvery200ms) {
  LinkGuard guard(kStep);
  guard.next(ControlDecision::NoChange, 1e7, {0.004, 1e7, 1e7, 0}, kStart);
  const LinkSample queued{8.0, 0, 1e7, 0};
  guard.next(ControlDecision::NoChange, 1e7, queued, kStart);
  double budget = guard.next(ControlDecision::NoChange, 1e7, queued, kStart);
  ASSERT_NEAR(budget, 0.85e7, 1e-3);
  EXPECT_EQ(guard.next(ControlDecision::NoChange, budget, queued, kStart + 199ms), budget);
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, budget, queued, kStart + 200ms), 0.85 * budget, 1e-3)
      << "not after the 8 s round trip";
}

// A light picture's bursts, paced at a budget above the link, queue some echoes with idle ones
// between: two queued among four in a row are a queue.
TEST(LinkGuard, QueuedEchoesWithIdleOnesBetweenAreAQueue) {
  LinkGuard guard(kStep);
  const LinkSample clear{0.004, 0.2e6, 1e6, 0};
  const LinkSample queued{0.050, 0.2e6, 1e6, 0};
  guard.next(ControlDecision::NoChange, 1e6, clear, kStart);
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 1e6, queued, kStart + 1s), 1e6);
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 1e6, clear, kStart + 2s), 1e6);
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 1e6, clear, kStart + 3s), 1e6);
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, 1e6, queued, kStart + 4s), 0.85e6, 1e-6)
      << "with the other queued echo among the three before it";
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 0.85e6, clear, kStart + 5s), 0.85e6) << "a clear echo: no cut";
  for (int i = 0; i < 3; ++i) guard.next(ControlDecision::NoChange, 0.85e6, clear, kStart + 6s + i * 1s);
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 0.85e6, queued, kStart + 10s), 0.85e6)
      << "one queued echo among four is a late one";
}

TEST(LinkGuard, RisesSlowerNearTheLevelOfTheLastCut) {
  LinkGuard guard(kStep);
  guard.next(ControlDecision::NoChange, 1e6, {0.004, 1e6, 1e6, 0}, kStart);
  guard.next(ControlDecision::NoChange, 1e6, {0.05, 1e6, 1e6, 0}, kStart);
  const double cut = guard.next(ControlDecision::NoChange, 1e6, {0.05, 1e6, 1e6, 0}, kStart);  // cut from 1e6
  ASSERT_NEAR(cut, 0.95e6, 1e-6);
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, cut, {0.004, cut, cut, 0}, kStart + 1s), cut + kStep / 4, 1e-6);
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, 0.8e6, {0.004, 0.8e6, 0.8e6, 0}, kStart + 2s), 0.8e6 + kStep,
              1e-6);
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, 1.01e6, {0.004, 1.01e6, 1.01e6, 0}, kStart + 3s), 1.01e6 + kStep,
              1e-6)
      << "past the level of the last cut the link has not given out: full steps again";
}

// A guard made to probe doubles the budget every half second while all of it is carried with no
// queue (a steady one adds one threshold a decision); a shortfall or a late echo pauses it, and a
// queue the cuts answer (over the queue target in two of four echoes) ends it: a cut under what
// was delivered, then steps of one threshold again.
constexpr auto kTick = std::chrono::nanoseconds(1s) / 60;  // a meter interval

TEST(LinkGuard, AProbingStartGrowsTheBudgetUntilAQueue) {
  LinkGuard probe(kStep, LinkGuard::StartPhase::Probe);
  LinkGuard steady(kStep);
  Instant at = kStart;
  double budget = 1e6, steady_budget = 1e6;
  for (int i = 0; i < 30; ++i, at += kTick) {
    budget = probe.next(ControlDecision::NoChange, budget, {0.004, budget, budget, 0}, at);
    steady_budget = steady.next(ControlDecision::NoChange, steady_budget, {0.004, steady_budget, steady_budget, 0}, at);
  }
  EXPECT_NEAR(budget, 1e6 * std::exp2(29.0 / 30), 1e3) << "the first decision has no spacing to grow by";
  EXPECT_NEAR(steady_budget, 1e6 + 30 * kStep, 1e-6);
  ASSERT_TRUE(probe.probing());
  EXPECT_EQ(probe.next(ControlDecision::NoChange, budget, {0.004, 0.8 * budget, budget, 0}, at += kTick), budget)
      << "a shortfall of what was carried holds the probe";
  EXPECT_EQ(probe.next(ControlDecision::NoChange, budget, {0.0095, budget, budget, 0}, at += kTick), budget)
      << "a late echo holds it";
  EXPECT_EQ(probe.next(ControlDecision::NoChange, budget, {0.0155, budget, budget, 0}, at += kTick), budget)
      << "one queued echo holds it";
  ASSERT_TRUE(probe.probing());
  const double delivered = 0.9 * budget;
  const double cut = probe.next(ControlDecision::NoChange, budget, {0.0155, delivered, budget, 0}, at += kTick);
  EXPECT_FALSE(probe.probing());
  EXPECT_NEAR(cut, 0.95 * delivered, 1e-6);
  EXPECT_EQ(probe.findings(), 0U) << "three queued echoes are no standing queue";
  const double next = probe.next(ControlDecision::NoChange, cut, {0.004, cut, cut, 0}, at += 1s);
  EXPECT_NEAR(next, cut + kStep, 1e-6) << "after the probe, one threshold a decision";
}

TEST(LinkGuard, AProbeEndsOnAFloodOrHeavyLossAndItsCutIsBounded) {
  struct Case {
    const char* name;
    LinkSample sample;
    double expected;  // from a budget of M
  };
  constexpr double M = 4'000'000;
  const Case cases[] = {
      {"heavy loss: at most 30 % off", {0.004, 0.4 * M, M, 0.5}, 0.7 * M},
      {"a flood of the write backlog: under the rate the socket takes", {0.004, M, M, 0, true, LocalBacklog{400'000, M}, true},
       0.95 * M - (400'000 - 0.05 * M) / 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkGuard probe(kStep, LinkGuard::StartPhase::Probe);
    probe.next(ControlDecision::NoChange, M, {0.004, M, M, 0}, kStart);
    EXPECT_NEAR(probe.next(ControlDecision::NoChange, M, c.sample, kStart + kTick), c.expected, 1e-6);
    EXPECT_FALSE(probe.probing());
  }
}

// Off a stream link a standing queue (half the queue target in six echoes in a row) finds the
// link's level; late echoes one or two at a time, a busy host's, only cut.
constexpr double kM = 1'000'000;

// The least round trip of 4 ms, then `echoes` queued ones a second apart (the cuts' waits over),
// each with a budget of kM of which `delivered` arrived; the last decision's budget.
enum class Link { Datagram, StreamMeasured, StreamNotYetMeasured };
double queued_echoes(LinkGuard& guard, Instant& at, int echoes, double delivered, double loss = 0,
                     Link link = Link::Datagram) {
  LinkSample clear{0.004, kM, kM, 0};
  LinkSample queued{0.050, delivered, kM, loss};
  if (link == Link::StreamMeasured) clear.local = queued.local = LocalBacklog{0, kM, std::nullopt};
  clear.stream = queued.stream = link != Link::Datagram;
  guard.next(ControlDecision::NoChange, kM, clear, at);
  double budget = kM;
  for (int i = 0; i < echoes; ++i) budget = guard.next(ControlDecision::NoChange, kM, queued, at += 1s);
  return budget;
}

TEST(LinkGuard, AStandingQueueFindsTheLinksLevel) {
  struct Case {
    const char* name;
    int echoes;
    double delivered, loss;
    Link link;
    std::optional<double> level;
  };
  const Case cases[] = {
      {"six queued echoes, 90 % delivered: the level is what arrived", 6, 0.9 * kM, 0, Link::Datagram, 0.9 * kM},
      {"20 % delivered: a short reading, the level no lower than the cut", 6, 0.2 * kM, 0, Link::Datagram,
       0.85 * kM},
      {"a reading above the budget: the level is the budget", 6, 1.2 * kM, 0, Link::Datagram, kM},
      {"five queued echoes are cut, but find nothing yet", 5, 0.9 * kM, 0, Link::Datagram, std::nullopt},
      {"heavy loss finds it too, loss not put back", 6, 0.5 * kM, 0.5, Link::Datagram, 0.85 * kM},
      {"a stream link's backlog tells it instead", 6, 0.9 * kM, 0, Link::StreamMeasured, std::nullopt},
      {"also before the backlog is first measured", 6, 0.9 * kM, 0, Link::StreamNotYetMeasured, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkGuard guard(kStep);
    Instant at = kStart;
    EXPECT_LT(queued_echoes(guard, at, c.echoes, c.delivered, c.loss, c.link), kM) << "cut either way";
    EXPECT_EQ(guard.found_level().has_value(), c.level.has_value());
    if (c.level && guard.found_level()) {
      EXPECT_NEAR(*guard.found_level(), *c.level, 1e-6);
    }
    EXPECT_EQ(guard.findings(), c.level ? 1u : 0u);
  }

  // Late echoes among clear ones, as a loaded loopback link gives: cut, never found.
  LinkGuard guard(kStep);
  Instant at = kStart;
  guard.next(ControlDecision::NoChange, kM, {0.004, kM, kM, 0}, at);
  int cuts = 0;
  for (int i = 0; i < 40; ++i) {
    const bool late = i % 3 != 2;  // two late echoes of every three
    cuts += guard.next(ControlDecision::NoChange, kM, {late ? 0.05 : 0.004, 0.8 * kM, kM, 0}, at += 1s) < kM;
  }
  EXPECT_GT(cuts, 10);
  EXPECT_FALSE(guard.found_level());
}

// Further cuts of one finding lower the level while the queue grows or holds; one that shrinks
// drains what was sent before. A queue after a pause is a new finding, where the link may be faster.
TEST(LinkGuard, TheCutsOfOneFindingLowerItsLevelWhileTheQueueDoesNotShrink) {
  LinkGuard guard(kStep);
  Instant at = kStart;
  queued_echoes(guard, at, 6, 0.9 * kM);
  ASSERT_NEAR(*guard.found_level(), 0.9 * kM, 1e-6);
  struct Step {
    const char* name;
    std::chrono::milliseconds after;
    double rtt, current, delivered, level;
  };
  const Step steps[] = {
      {"the queue grows: what arrived now", 1000ms, 0.060, 0.8 * kM, 0.7 * kM, 0.7 * kM},
      {"the queue holds: the cut's share of a budget under it", 1000ms, 0.060, 0.8 * kM, 0.1 * kM, 0.68 * kM},
      {"the queue shrinks: kept", 1000ms, 0.030, 0.5 * kM, 0.4 * kM, 0.68 * kM},
      {"a queue after a pause: found anew", 1500ms, 0.030, 1.2 * kM, 1.1 * kM, 1.1 * kM},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const LinkSample sample{step.rtt, step.delivered, step.current, 0};
    EXPECT_LT(guard.next(ControlDecision::NoChange, step.current, sample, at += step.after), step.current);
    EXPECT_NEAR(*guard.found_level(), step.level, 1e-6);
  }
  EXPECT_EQ(guard.findings(), 2u);
}

// Once found, rises (the machine's too) stop at 0.98 of the level; held there with all carried,
// the level creeps up: 0.01 % a second, doubling every 20 s held, so a steady link is passed again
// only after about a minute and a link twice as fast is found within three.
TEST(LinkGuard, RisesStopUnderTheLevelFoundWhichCreepsUpWhileNoQueueShows) {
  LinkGuard guard(kStep);
  Instant at = kStart;
  double budget = queued_echoes(guard, at, 6, 0.9 * kM);
  const double found = 0.9 * kM;
  for (int i = 0; i < 60; ++i) {
    const auto decision = i % 2 ? ControlDecision::Increase : ControlDecision::NoChange;
    budget = guard.next(decision, budget, {0.004, budget, budget, 0}, at += 16667us);
    ASSERT_LE(budget, 0.98 * *guard.found_level() + 1e-6);
  }
  EXPECT_NEAR(budget, 0.98 * found, 0.0001 * found) << "reached in a second, crept a little since";
  struct Point {
    double seconds, growth;  // held since the level was reached; the level's growth
  };
  // growth = 0.0001 * 20 / ln 2 * (2^(t / 20) - 1), t counted from the level's reach, a second
  // before `reached` was read: within 6 %.
  const Point points[] = {{20, 0.00289}, {40, 0.00866}, {60, 0.0202}};
  double held = 0;
  const double reached = *guard.found_level();
  for (const auto& point : points) {
    SCOPED_TRACE(point.seconds);
    for (; held < point.seconds; held += 1.0 / 60) {
      budget = guard.next(ControlDecision::NoChange, budget, {0.004, budget, budget, 0}, at += 16667us);
    }
    EXPECT_NEAR(*guard.found_level() / reached - 1, point.growth, 0.06 * point.growth);
    EXPECT_LE(budget, 0.98 * *guard.found_level());
    EXPECT_GT(budget, 0.98 * *guard.found_level() * (1 - 1e-4)) << "one decision's creep behind";
  }
  // Not carried: held, no creep.
  const double level = *guard.found_level();
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(guard.next(ControlDecision::NoChange, budget, {0.004, 0.9 * budget, budget, 0}, at += 16667us), budget);
  }
  EXPECT_EQ(*guard.found_level(), level);
}

// A stream link's backlog, with R the rate the socket takes bytes at.
LinkSample with_backlog(double budget, double waiting, double rate, std::optional<double> link_rate = std::nullopt,
                        double delivered = -1) {
  LinkSample s{0.004, delivered < 0 ? budget : delivered, budget, 0};
  s.local = LocalBacklog{waiting, rate, link_rate};
  return s;
}

TEST(LinkGuard, AFloodOfTheLocalBacklogIsCutAtOnceUnderTheRateTheSocketTakes) {
  constexpr double R = 625'000;  // a 5 Mbit/s link
  struct Case {
    const char* name;
    double current, waiting, rate, expected;
  };
  const Case cases[] = {
      {"50 ms waiting is no flood: the other rules", 2 * R, 0.05 * R, R, 2 * R + 51'200},
      {"60 ms waiting: under the rate, less a half second's drain of the excess", R, 0.06 * R, R,
       0.95 * R - 0.02 * R},
      {"60 ms at the socket's rate is 30 ms at a budget twice it: no flood while the link's rate is unknown", 2 * R,
       0.06 * R, R, 2 * R + 51'200},
      {"less than one write waiting is no flood, however slow the picture", R, 10'000, 100'000, R + 51'200},
      {"seconds waiting: a quarter of the rate while it drains", 40 * R, 3 * R, R, 0.25 * R},
      {"a flood never raises the budget", 0.2 * R, 3 * R, R, 0.2 * R},
      {"the socket takes nothing: the floor", 40 * R, 0.1 * R, 0, 102'400},
      {"nothing waiting and nothing taken: no flood", R, 0, 0, R + 51'200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkGuard guard(51'200);
    guard.next(ControlDecision::NoChange, c.current, {0.004, 0, 0, 0}, kStart);
    // Two queued echoes would cut on their own; a flood does not wait for them.
    EXPECT_NEAR(guard.next(ControlDecision::Increase, c.current, with_backlog(c.current, c.waiting, c.rate), kStart + 1s),
                c.expected, 1e-6);
  }
}

TEST(LinkGuard, OnceTheLinksRateIsMeasuredTheBudgetKeepsUnderIt) {
  constexpr double R = 2'500'000;  // a 20 Mbit/s link
  LinkGuard guard(51'200);
  guard.next(ControlDecision::NoChange, 8 * R, {0.004, 0, 0, 0}, kStart);
  double budget = guard.next(ControlDecision::NoChange, 8 * R, with_backlog(8 * R, R, R, R), kStart + 1s);
  EXPECT_EQ(guard.link_rate(), R);
  EXPECT_NEAR(budget, 0.25 * R, 1e-6) << "the flood that measured the rate";

  // The picture needs a fifth of the link: still up to 0.9 of it, one threshold a decision.
  budget = guard.next(ControlDecision::NoChange, budget, with_backlog(budget, 0, 0.2 * R, {}, 0.2 * R), kStart + 2s);
  EXPECT_NEAR(budget, 0.25 * R + 51'200, 1e-6);
  for (int i = 0; i < 100; ++i) {
    budget = guard.next(ControlDecision::Increase, budget, with_backlog(budget, 0, 0.2 * R, {}, 0.2 * R), kStart + 3s);
  }
  EXPECT_NEAR(budget, 0.9 * R, 1e-6) << "the machine's increases do not lift it past 0.9";

  // A picture that fills the budget probes past it by a thousandth of the rate a decision.
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, budget, with_backlog(budget, 0, budget), kStart + 4s),
              0.901 * R, 1e-6);
  // Above it with the picture short of the budget: held (a light picture's bursts measure the
  // socket after a pause, not the link), the machine's own cut apart.
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 2 * R, with_backlog(2 * R, 0, 0.2 * R, {}, 0.2 * R), kStart + 5s),
            2 * R);
  EXPECT_NEAR(guard.next(ControlDecision::Decrease, 2 * R, with_backlog(2 * R, 0, 0.2 * R, {}, 0.2 * R), kStart + 6s),
              1.98 * R, 1e-6);
  // Against the link's rate a picture's burst is no flood, whatever the picture's own rate.
  EXPECT_NEAR(guard.next(ControlDecision::NoChange, 0.9 * R, with_backlog(0.9 * R, 0.04 * R, 0.2 * R, {}, 0.2 * R),
                         kStart + 6s),
              0.9 * R, 1e-6);
  // A later measurement moves the rate a fifth of the way.
  guard.next(ControlDecision::NoChange, 0.9 * R, with_backlog(0.9 * R, 0.01 * R, 0.5 * R, 0.5 * R), kStart + 7s);
  EXPECT_NEAR(*guard.link_rate(), 0.9 * R, 1e-6);
}

TEST(LinkGuard, APictureShortOfABudgetUnderARateReadLowProbesUntilTheBacklogMeasuresTheLink) {
  constexpr double R = 2'500'000;  // a 20 Mbit/s link whose rate was read at half of it
  LinkGuard guard(51'200);
  guard.next(ControlDecision::NoChange, R, {0.004, 0, 0, 0}, kStart);
  guard.next(ControlDecision::NoChange, R, with_backlog(R, 0.5 * R, 0.5 * R, 0.5 * R), kStart + 1s);
  ASSERT_EQ(guard.link_rate(), 0.5 * R);
  double budget = 0.45 * R;
  Instant at = kStart + 2s;
  // The encoder, short of the budget, sends 0.85 of it, and the link carries all of that.
  const auto short_of = [](double offered, double fill) {
    LinkSample s = with_backlog(offered, 0, 0.85 * offered, {}, fill * offered);
    s.fill = fill;
    return s;
  };
  while (budget < R && at < kStart + 30s) budget = guard.next(ControlDecision::NoChange, budget, short_of(budget, 0.85), at += 5ms);
  EXPECT_GE(budget, R) << "the probe passes the rate read low";
  // Past the link its bytes wait; the socket takes them at the link's rate, which moves the reading.
  for (int i = 0; i < 20; ++i) guard.next(ControlDecision::NoChange, budget, with_backlog(budget, 0.01 * R, R, R), at += 5ms);
  EXPECT_GT(*guard.link_rate(), 0.9 * R);

  // A light picture, using a fifth of the budget, does not probe.
  LinkGuard light(51'200);
  light.next(ControlDecision::NoChange, R, {0.004, 0, 0, 0}, kStart);
  light.next(ControlDecision::NoChange, R, with_backlog(R, 0.5 * R, 0.5 * R, 0.5 * R), kStart + 1s);
  EXPECT_EQ(light.next(ControlDecision::NoChange, 0.45 * R, short_of(0.45 * R, 0.2), kStart + 2s), 0.45 * R);
}

TEST(LinkGuard, StaysWithinTheFloorAndTheCap) {
  LinkGuard guard(51'200);
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 104'857'600 - 10, {0.004, 1.1e8, 104'857'590, 0}, kStart),
            104'857'600);
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 2e8, {0.004, 2e8, 2e8, 0}, kStart + 1s), 2e8)
      << "a budget above the cap is not lowered by a rise";
  guard.next(ControlDecision::Decrease, 103'000, {0.5, 0, 103'000, 0}, kStart + 2s);
  EXPECT_EQ(guard.next(ControlDecision::Decrease, 103'000, {0.5, 0, 103'000, 0}, kStart + 3s), 102'400);
}

namespace start_bound {

constexpr double R = 2'500'000;  // a 20 Mbit/s link
constexpr double kSaved = 7'000'000;

// A light picture's sample on a stream link: a third of the link delivered, nothing waiting.
LinkSample light(double budget, std::vector<double> estimates, std::optional<double> link_rate = std::nullopt,
                 double written_rate = 0.3 * R) {
  LinkSample s = with_backlog(budget, 0, written_rate, link_rate, 0.3 * R);
  s.delivery_rates = std::move(estimates);
  return s;
}

// Spread below and above the link as on a token bucket, two read low after a pause; the upper
// quartile is 1.05 R.
const std::vector<double> kTen = {0.3 * R, 0.96 * R, 1.5 * R, 0.98 * R, 1.1 * R,
                                  1.0 * R, 1.05 * R, 0.27 * R, 1.02 * R, 0.99 * R};

TEST(LinkGuard, AtTheStartTheKernelsEstimatesBoundTheLinksRateAndTheBudget) {
  struct Case {
    const char* name;
    double current;
    std::vector<double> estimates;
    std::optional<double> link_rate;  // measured from the backlog
    double expected;
    std::optional<double> expected_link_rate;
  };
  const Case cases[] = {
      {"a saved budget above the link: to 0.9 of the estimates' upper quartile, which stands for the link's rate",
       kSaved, kTen, std::nullopt, 0.9 * 1.05 * R, 1.05 * R},
      {"nine estimates make no bound: the saved budget held", kSaved, std::vector<double>(9, R), std::nullopt, kSaved,
       std::nullopt},
      {"a memory-speed reading of the link is bounded too", kSaved, kTen, 4 * R, 0.9 * 1.05 * R, 1.05 * R},
      {"a reading under the bound stands as the link's rate; the budget still goes to 0.9 of the bound", kSaved, kTen,
       0.8 * R, 0.9 * 1.05 * R, 0.8 * R},
      {"estimates that are not numbers or not rates are not counted", kSaved,
       {R, R, R, R, R, R, R, R, R, 0, -R, std::nan("")}, std::nullopt, kSaved, std::nullopt},
      {"a budget under the bound: one threshold up towards 0.9 of it", 0.5 * R, kTen, std::nullopt, 0.5 * R + kStep,
       1.05 * R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkGuard guard(kStep);
    guard.next(ControlDecision::NoChange, c.current, {0.004, 0, 0, 0}, kStart);
    EXPECT_NEAR(guard.next(ControlDecision::NoChange, c.current, light(c.current, c.estimates, c.link_rate), kStart + 1s),
                c.expected, 1e-6);
    EXPECT_EQ(guard.link_rate(), c.expected_link_rate);
  }
}

TEST(LinkGuard, AFloodAtTheStartIsJudgedAtTheBoundNotAtTheSocketsMemorySpeed) {
  LinkGuard guard(kStep);
  guard.next(ControlDecision::NoChange, kSaved, light(kSaved, kTen), kStart);
  // 0.5 s of bytes waiting at the link's rate, taken by the socket's buffer at 8 R.
  LinkSample flood = with_backlog(kSaved, 0.5 * R, 8 * R);
  const double budget = guard.next(ControlDecision::NoChange, kSaved, flood, kStart + 100ms);
  const double bound = 1.05 * R;
  EXPECT_NEAR(budget, std::max(0.95 * bound - (0.5 * R - 0.05 * bound) / 0.5, 0.25 * bound), 1e-6);
  EXPECT_LT(budget, R);
}

TEST(LinkGuard, TheBoundSettlesASavedStartUnderTheLinkAndEndsWithTheStartWindow) {
  LinkGuard guard(kStep);
  Instant at = kStart;
  double budget = kSaved;
  // The first stream sample opens the window; estimates trickle in, a few a decision.
  for (std::size_t i = 0; i < kTen.size(); i += 2) {
    budget = guard.next(ControlDecision::NoChange, budget, light(budget, {kTen[i], kTen[i + 1]}), at += 100ms);
  }
  EXPECT_NEAR(budget, 0.9 * 1.05 * R, 1e-6) << "corrected within the first second";
  ASSERT_TRUE(guard.start_bound());
  for (; at < kStart + 4s; at += 100ms) {
    budget = guard.next(ControlDecision::Increase, budget, light(budget, {}), at);
    EXPECT_LE(budget, 1.05 * R);
  }
  // Past the window, a guard given estimates (low ones, which would cut) decides as one given none.
  LinkGuard without = guard;
  const std::vector<double> low(6, 0.2 * R);
  at += 1s;
  for (const double current : {budget, kSaved, 0.5 * R}) {
    for (const auto decision : {ControlDecision::Increase, ControlDecision::NoChange, ControlDecision::Decrease}) {
      at += 100ms;
      EXPECT_EQ(guard.next(decision, current, light(current, low), at),
                without.next(decision, current, light(current, {}), at));
      EXPECT_FALSE(guard.start_bound());
    }
  }
  EXPECT_EQ(guard.link_rate(), without.link_rate());
}

// The start's backlog read the link low (the congestion window still opening) under the kernel's
// bound. A loaded sender that uses 60 % of the budget builds no backlog later, so nothing measures
// the link again: the budget rises to 0.9 of the bound, not of the low reading, until a backlog
// after the start measures the link.
TEST(LinkGuard, AStartsLowReadingUnderTheBoundDoesNotHoldALoadedSendersBudget) {
  LinkGuard guard(kStep);
  guard.next(ControlDecision::NoChange, kSaved, {0.004, 0, 0, 0}, kStart);
  double budget = guard.next(ControlDecision::NoChange, kSaved, light(kSaved, {}, 0.75 * R), kStart + 100ms);
  budget = guard.next(ControlDecision::NoChange, budget, light(budget, kTen), kStart + 200ms);
  ASSERT_EQ(guard.start_bound(), 1.05 * R);
  ASSERT_EQ(guard.link_rate(), 0.75 * R);
  const auto loaded = [](double b) {
    LinkSample s = with_backlog(b, 0, 0.6 * b, std::nullopt, 0.6 * b);
    s.fill = 0.6;
    return s;
  };
  // The start's flood cut it far under the link; past the start's window it rises again.
  budget = 0.4 * R;
  Instant at = kStart + 5s;
  for (int i = 0; i < 400; ++i) budget = guard.next(ControlDecision::NoChange, budget, loaded(budget), at += 5ms);
  EXPECT_NEAR(budget, 0.9 * 1.05 * R, 1e-6);
  // A backlog now measures the link at 0.8 R: the bound no longer counts, the budget is held (not
  // cut) above the new level, and a budget under it rises only to 0.9 of the link's rate.
  guard.next(ControlDecision::NoChange, budget, with_backlog(budget, 0.01 * R, 0.8 * R, 0.8 * R), at += 5ms);
  const double rate = *guard.link_rate();
  EXPECT_LT(rate, 0.8 * R);
  for (int i = 0; i < 400; ++i) budget = guard.next(ControlDecision::NoChange, 0.5 * R, loaded(0.5 * R), at += 5ms);
  EXPECT_NEAR(budget, std::min(0.5 * R + kStep, 0.9 * rate), 1e-6);
  double rising = 0.5 * R;
  for (int i = 0; i < 400; ++i) rising = guard.next(ControlDecision::NoChange, rising, loaded(rising), at += 5ms);
  EXPECT_NEAR(rising, 0.9 * rate, 1e-6);
}

}  // namespace start_bound
}  // namespace
}  // namespace sorvik_rate_control::integrated
