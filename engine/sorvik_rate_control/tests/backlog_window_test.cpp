// The write thread's backlog samples as a decision reads them: the rate over the last quarter
// second, nothing spread over a pause, a stalled socket, and the link's rate from a busy run only.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sorvik_rate_control/link_guard/backlog_window.h"

namespace sorvik_rate_control::link_guard {
namespace {

using namespace std::chrono_literals;

using Instant = BacklogWindow::Instant;
const Instant kWindowStart = Instant{} + 1h;

struct BacklogStep {
  std::chrono::milliseconds at;
  std::uint64_t written, waiting;
};

// Feeds the samples in turn and reads the window at the last sample's time plus `read_after`.
std::optional<LocalBacklog> after(const std::vector<BacklogStep>& steps, std::chrono::milliseconds read_after = 0ms) {
  BacklogWindow window;
  for (const auto& s : steps) window.read(BacklogSample{kWindowStart + s.at, s.written, s.waiting}, kWindowStart + s.at);
  return window.read(std::nullopt, kWindowStart + steps.back().at + read_after);
}

TEST(BacklogWindow, RatesWaitingAndTheLinksRate) {
  struct Case {
    const char* name;
    std::vector<BacklogStep> steps;
    std::chrono::milliseconds read_after;
    bool measured;
    double waiting, rate;
    std::optional<double> link_rate;
  };
  const Case cases[] = {
      {"under 50 ms of samples: nothing yet", {{0ms, 0, 0}, {40ms, 40'000, 0}}, 0ms, false, 0, 0, {}},
      {"idle link: the rate, no link rate", {{0ms, 0, 0}, {100ms, 100'000, 100}}, 0ms, true, 100, 1e6, {}},
      {"only the last 250 ms count",
       {{0ms, 0, 0}, {100ms, 900'000, 0}, {200ms, 1'000'000, 0}, {350ms, 1'150'000, 0}},
       0ms,
       true,
       0,
       1e6,
       {}},
      {"a burst after a pause is not spread over the pause",
       {{0ms, 0, 0}, {2000ms, 10'000, 0}, {2030ms, 40'000, 0}},
       0ms,
       false,
       0,
       0,
       {}},
      {"no write for 300 ms with bytes waiting: the socket takes nothing",
       {{0ms, 0, 0}, {100ms, 50'000, 80'000}},
       300ms,
       true,
       80'000,
       0,
       {}},
      {"no write for 300 ms with nothing waiting: idle, nothing to judge", {{0ms, 0, 0}, {100ms, 50'000, 0}}, 300ms,
       false, 0, 0, {}},
      {"the buffer filling at memory speed is not the link's rate",
       {{0ms, 0, 0}, {10ms, 200'000, 20'000}, {60ms, 225'000, 500'000}, {110ms, 250'000, 900'000}},
       0ms,
       true,
       900'000,
       250'000 / 0.11,
       500'000.0},
      {"a busy run shorter than 50 ms gives no link rate",
       {{0ms, 0, 0}, {60ms, 60'000, 0}, {90ms, 75'000, 40'000}},
       0ms,
       true,
       40'000,
       75'000 / 0.09,
       {}},
      {"the run must reach the last sample",
       {{0ms, 0, 20'000}, {60ms, 30'000, 20'000}, {120ms, 60'000, 100}},
       0ms,
       true,
       100,
       500'000,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = after(c.steps, c.read_after);
    ASSERT_EQ(got.has_value(), c.measured);
    if (!got) continue;
    EXPECT_EQ(got->waiting, c.waiting);
    EXPECT_NEAR(got->written_rate, c.rate, 1e-3);
    ASSERT_EQ(got->link_rate.has_value(), c.link_rate.has_value());
    if (c.link_rate) {
      EXPECT_NEAR(*got->link_rate, *c.link_rate, 1e-3);
    }
  }
}

TEST(BacklogWindow, ASampleReadTwiceCountsOnce) {
  BacklogWindow window;
  const BacklogSample first{kWindowStart, 0, 0}, second{kWindowStart + 100ms, 100'000, 0};
  window.read(first, kWindowStart);
  window.read(second, kWindowStart + 100ms);
  const auto got = window.read(second, kWindowStart + 120ms);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->written_rate, 1e6, 1e-3);
}

}  // namespace
}  // namespace sorvik_rate_control::link_guard
