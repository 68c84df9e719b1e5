// The connectivity timekeeper on the manual main queue's virtual clock, over in-memory and
// file-backed user defaults.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "framework/Foundation/qx_connectivity_timekeeper.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"

namespace framework::foundation {
namespace timekeeper_test {

using namespace std::chrono_literals;
using platform::foundation::InMemoryUserDefaults;
using platform::foundation::PlistUserDefaults;
using testing::LogRecorder;

// Each case gets its own queue, defaults and keeper, so no minutes carry over. The keeper adds
// whole minutes on its 60 s timer: after the first tick at 60 s, a span of 150 s reaches the ticks
// at 120 s and 180 s, gives 2 minutes and leaves 30 s uncounted.
TEST(ConnectivityTimekeeper, CountsTheStateSeenAtEachTick) {
  struct Case {
    const char* name;
    bool connected;
    std::chrono::seconds span;
    double connected_minutes, idle_minutes;
  } cases[] = {
      {"connected 150 s from a tick", true, 150s, 2, 0},
      {"idle 59 s", false, 59s, 0, 0},
      {"idle 60 s", false, 60s, 0, 1},
      {"connected 180 s", true, 180s, 3, 0},
  };
  for (const auto& c : cases) {
    auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    LogRecorder log;
    auto keeper = QXConnectivityTimekeeper::create(queue, defaults, log.sink());
    // The stored total is raised to 10 while the session count stays at 0. That is why the checks
    // below subtract 10 from the total but compare the session time directly.
    keeper->setTotalConnectedTime(10);
    queue->advance(60s);  // the first tick, idle
    ASSERT_EQ(keeper->totalIdleTime(), 1) << c.name;
    // The state changes right after a tick, so each later minute falls wholly in one state and is
    // credited to one counter.
    if (c.connected) keeper->didConnect();
    queue->advance(c.span);
    EXPECT_EQ(keeper->totalConnectedTime() - 10, c.connected_minutes) << c.name;
    EXPECT_EQ(keeper->sessionConnectedTime(), c.connected_minutes) << c.name;
    EXPECT_EQ(keeper->totalIdleTime() - 1, c.idle_minutes) << c.name;
    EXPECT_EQ(keeper->sessionIdleTime() - 1, c.idle_minutes) << c.name;
    // One line per tick, each with the total before that tick's minute.
    const auto messages = log.messages();
    // Integer division gives the ticks within the span, and the 1 is the idle tick before it: 150
    // s makes 1 + 2 = 3 lines, 59 s makes 1 + 0. Idle ticks log a line too.
    ASSERT_EQ(messages.size(), 1u + static_cast<std::size_t>(c.span / 60s)) << c.name;
    EXPECT_EQ(messages.front(), "TotalConnectedTime: 10.000000 - (TICK)") << c.name;
    if (c.connected) {
      // With 2 connected minutes the last line shows 10 + 2 - 1 = 11.000000, because the line is
      // written before its own minute is added.
      EXPECT_EQ(messages.back(), fmt::format("TotalConnectedTime: {:f} - (TICK)", 10 + c.connected_minutes - 1));
    }
    EXPECT_EQ(queue->pending(), 1u) << "one timer waiting: " << c.name;
  }
}

// The first keeper and its defaults live in an inner scope, so both are gone before the file is
// opened again. What is read afterwards therefore comes from disk and not from a shared object.
TEST(ConnectivityTimekeeper, TotalsSurviveReopeningTheDefaults) {
  // mkdtemp writes the generated name over the X characters in place, so the pattern has to be a
  // writable array and not a pointer to a literal.
  char pattern[] = "/tmp/qx-timekeeper-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const auto file = dir / "timekeeper.plist";
  {
    auto defaults = PlistUserDefaults::openFile(file);
    ASSERT_TRUE(defaults.has_value());
    auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
    auto keeper = QXConnectivityTimekeeper::create(queue, *defaults, LogRecorder().sink());
    queue->advance(60s);
    keeper->didConnect();
    queue->advance(150s);
    // At this point 30 s have passed since the last tick. Disconnecting does not credit them, so
    // the total stays at 2.
    keeper->didDisconnect();
    EXPECT_EQ(keeper->totalConnectedTime(), 2);
    EXPECT_EQ(keeper->totalIdleTime(), 1);
  }
  auto reopened = PlistUserDefaults::openFile(file);
  ASSERT_TRUE(reopened.has_value());
  // The keys are read straight from the reopened defaults first, which separates a failure to save
  // from a failure to load in the new keeper below.
  EXPECT_EQ((*reopened)->doubleForKey(kQXConnectivityConnectedTimeKey), 2);
  EXPECT_EQ((*reopened)->doubleForKey(kQXConnectivityIdleTimeKey), 1);
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto keeper = QXConnectivityTimekeeper::create(queue, *reopened, LogRecorder().sink());
  EXPECT_EQ(keeper->totalConnectedTime(), 2);
  // Only the totals are persistent; a new keeper begins its session at 0 even though it loads a
  // total of 2.
  EXPECT_EQ(keeper->sessionConnectedTime(), 0);
  std::filesystem::remove_all(dir);
}

TEST(ConnectivityTimekeeper, StartingOffTheMainThreadIsAnAssertionLine) {
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  LogRecorder log;
  std::shared_ptr<QXConnectivityTimekeeper> keeper;
  // The thread is joined at once, so the main thread reads keeper and log only after the worker
  // has finished with them. The off-thread start is reported through the log sink; create still
  // returns a working keeper.
  std::thread([&] { keeper = QXConnectivityTimekeeper::create(queue, std::make_shared<InMemoryUserDefaults>(),
                                                               log.sink()); })
      .join();
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Assertion failure: [NSThread isMainThread] in ")) << messages[0];
  EXPECT_TRUE(messages[0].ends_with(". expected on mainThread")) << messages[0];
  queue->advance(60s);
  EXPECT_EQ(keeper->totalIdleTime(), 1) << "it ticks all the same";
  // A released timekeeper stops ticking.
  keeper.reset();
  // 120 s covers two further tick periods. A timer that still rearmed itself after the release
  // would leave an entry pending here.
  queue->advance(120s);
  EXPECT_EQ(queue->pending(), 0u);
}

}  // namespace timekeeper_test
}  // namespace framework::foundation
