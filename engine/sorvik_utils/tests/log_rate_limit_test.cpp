/*
 * These tests send bursts of lines through a RateLimit and compare the written texts, including
 * the dropped count added to a later line. Intervals last an hour and are passed by moving the
 * rate limit clock, so nothing sleeps. The clock is moved for the limits of the whole process,
 * while each test makes its own RateLimit and depends on that one's first line being written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_utils/log.h"
#include "sorvik_utils/log_reset.h"

namespace sorvik_utils::log {
namespace {

using namespace std::chrono_literals;

// Returns the texts in the order of the records; the dropped count is part of the text.
std::vector<std::string> messages(const ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) out.push_back(r.message);
  return out;
}

TEST(RateLimit, KeepsTheFirstLineAndReportsTheDroppedCountOnTheNextWrittenOne) {
  ScopedCapture capture(Level::Warn);
  RateLimit limit(1h);  // long, so that the test's own running time never ends an interval
  for (int i = 0; i < 500; ++i) limit.warn("t", "bad datagram {}", i);
  EXPECT_EQ(messages(capture), (std::vector<std::string>{"bad datagram 0"}));

  advance_rate_limit_clock(59min);
  limit.warn("t", "bad datagram {}", 500);  // still within the interval of the written line
  advance_rate_limit_clock(1min);
  limit.error("t", "bad datagram {}", 501);
  limit.warn("t", "bad datagram {}", 502);
  advance_rate_limit_clock(1h);
  limit.warn("t", "bad datagram {}", 503);  // one dropped since the last written line
  advance_rate_limit_clock(2h);
  limit.warn("t", "bad datagram {}", 504);  // nothing dropped: written as it is

  EXPECT_EQ(messages(capture), (std::vector<std::string>{
                                   "bad datagram 0",
                                   "bad datagram 501 (500 more like this dropped)",
                                   "bad datagram 503 (1 more like this dropped)",
                                   "bad datagram 504",
                               }));
  const auto records = capture.records();
  EXPECT_EQ(records[1].level, Level::Error);
  EXPECT_EQ(records[1].target, "t");
}

TEST(RateLimit, AWriterOfItsOwnGetsTheAdmittedTextsOnlyAndNothingIsFormattedOtherwise) {
  RateLimit limit(1h);
  int made = 0;
  // The counter shows how often a text was really made: 101 requests lead to two calls.
  const auto make = [&] { return "line " + std::to_string(++made); };
  std::vector<std::string> written;
  // The first request gets its text, the other 99 get an empty result and are counted.
  for (int i = 0; i < 100; ++i) {
    if (auto text = limit.admitted(make)) written.push_back(*text);
  }
  advance_rate_limit_clock(1h);
  if (auto text = limit.admitted(make)) written.push_back(*text);
  EXPECT_EQ(written, (std::vector<std::string>{"line 1", "line 2 (99 more like this dropped)"}));
  EXPECT_EQ(made, 2);
}

TEST(RateLimit, EachLimitCountsOnlyItsOwnLinesAndDisabledLevelsAreNotCounted) {
  // With Warn as maximum the Info line below is disabled.
  set_max_level(Level::Warn);
  ScopedCapture capture(Level::Warn);
  RateLimit a(1h), b(1h);
  a.warn("t", "a");
  b.warn("t", "b");
  a.warn("t", "a");
  // If this line were counted, the last line of b would end with a dropped count.
  b.log(Level::Info, "t", "b at a level that is not written");
  advance_rate_limit_clock(1h);
  a.warn("t", "a");
  b.warn("t", "b");
  EXPECT_EQ(messages(capture), (std::vector<std::string>{"a", "b", "a (1 more like this dropped)", "b"}));
}

TEST(RateLimit, AResetForgetsWhatWasDroppedAndWritesTheNextLineAtOnce) {
  ScopedCapture capture(Level::Warn);
  RateLimit limit(1h);
  for (int i = 0; i < 10; ++i) limit.warn("t", "line {}", i);
  reset_rate_limits();
  limit.warn("t", "line {}", 10);  // within the interval, but as the first line of a fresh process
  limit.warn("t", "line {}", 11);
  advance_rate_limit_clock(1h);
  limit.warn("t", "line {}", 12);
  EXPECT_EQ(messages(capture), (std::vector<std::string>{"line 0", "line 10", "line 12 (1 more like this dropped)"}));
}

TEST(RateLimit, ThreadsAtOnceWriteOneLineAndLoseNoCount) {
  ScopedCapture capture(Level::Warn);
  RateLimit limit(1h);
  // 4 times 2000 calls make 8000: one is written and 7999 are counted.
  constexpr int kThreads = 4, kEach = 2'000;
  {
    // Leaving this block joins the threads, so the clock moves after the last of their calls.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) limit.warn("t", "line");
      });
  }
  advance_rate_limit_clock(1h);
  limit.warn("t", "line");
  EXPECT_EQ(messages(capture), (std::vector<std::string>{"line", "line (7999 more like this dropped)"}));
}

}  // namespace
}  // namespace sorvik_utils::log
