// The link's own signals on the budget: the machine's steps applied to the budget in force, cuts on
// queueing and heavy loss bounded per round trip, rises when the link carried all it was given, and
// on a stream link the local backlog: floods cut at once, rises held to the link's measured rate.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>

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

TEST(LinkGuard, StaysWithinTheFloorAndTheCap) {
  LinkGuard guard(51'200);
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 104'857'600 - 10, {0.004, 1.1e8, 104'857'590, 0}, kStart),
            104'857'600);
  EXPECT_EQ(guard.next(ControlDecision::NoChange, 2e8, {0.004, 2e8, 2e8, 0}, kStart + 1s), 2e8)
      << "a budget above the cap is not lowered by a rise";
  guard.next(ControlDecision::Decrease, 103'000, {0.5, 0, 103'000, 0}, kStart + 2s);
  EXPECT_EQ(guard.next(ControlDecision::Decrease, 103'000, {0.5, 0, 103'000, 0}, kStart + 3s), 102'400);
}

}  // namespace
}  // namespace sorvik_rate_control::integrated
