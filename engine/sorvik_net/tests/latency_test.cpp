// The latency debugger against a network-quality record, with an injected sleep.
#include <gtest/gtest.h>

#include "sorvik_net/latency.h"

namespace sorvik_net {
namespace {

using namespace std::chrono_literals;

TEST(Latency, SleepsInsideTheWindowOnlyWhenTheRoundTripLiesOutside) {
  struct Case {
    const char* name;
    double signal_rtt;
    bool sleeps;
  };
  const std::vector<Case> cases = {
      {"a new record's 0.03 s lies below the window", connectivity::NetworkQuality{}.signal_rtt, true},
      {"65 ms lies inside", 0.0654, false},
      {"the window's ends are inside", 0.080, false},
      {"0.2 s lies above", 0.2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto quality = std::make_shared<sorvik_utils::sync::RwLocked<connectivity::NetworkQuality>>();
    quality->write()->signal_rtt = c.signal_rtt;
    std::vector<std::chrono::milliseconds> sleeps;
    latency::Latency debugger(50ms, 80ms, [&](std::chrono::milliseconds d) {
      EXPECT_TRUE(quality->try_write().has_value());  // the lock is not held while sleeping
      sleeps.push_back(d);
    });
    for (int i = 0; i < 50; ++i) debugger.process(quality);
    ASSERT_EQ(sleeps.size(), c.sleeps ? 50u : 0u);
    for (auto d : sleeps) {
      EXPECT_GE(d, 50ms);
      EXPECT_LE(d, 80ms);
    }
  }
}

// The record keeps its default round trip, which the first case above shows would cause a sleep.
// No sleep here therefore means that process gave up on the lock instead of waiting for it;
// waiting would hang this single-threaded test.
TEST(Latency, ReturnsAtOnceWhileAWriterHoldsTheRecord) {
  auto quality = std::make_shared<sorvik_utils::sync::RwLocked<connectivity::NetworkQuality>>();
  int sleeps = 0;
  latency::Latency debugger(50ms, 80ms, [&](std::chrono::milliseconds) { ++sleeps; });
  auto writer = quality->write();
  debugger.process(quality);
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace sorvik_net
