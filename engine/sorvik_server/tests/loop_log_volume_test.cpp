// The manager loop's repeating lines: a line a pass can say the same thing thousands of times a
// minute, so it is written only now and then.
#include <gtest/gtest.h>

#include <thread>

#include "manager_harness.h"
#include "sorvik_utils/log.h"

namespace sorvik_server {
namespace {

using namespace std::chrono_literals;
namespace log = sorvik_utils::log;

TEST(ServerLoopLogVolume, AMinuteWithoutTheLegacyListenerSaysSoAFewTimes) {
  testing::Harness h;
  h.start();
  ASSERT_TRUE(sorvik_net::testing::eventually([&] { return h.script->ready.load(); }, 5s));
  log::ScopedCapture capture(log::Level::Error);
  h.legacy_tx = {};  // the listener's thread ended (no DNS-SD, port taken)
  // 65 s on the rate limiter's clock while the loop runs its passes (5 ms apart).
  for (int step = 0; step < 650; ++step) {
    log::advance_rate_limit_clock(100ms);
    std::this_thread::sleep_for(1ms);
  }
  std::size_t offline = 0;
  for (const auto& r : capture.records()) offline += r.message.starts_with("Legacy listener offline...");
  EXPECT_GE(offline, 1u);
  EXPECT_LE(offline, 2u);
}

}  // namespace
}  // namespace sorvik_server
