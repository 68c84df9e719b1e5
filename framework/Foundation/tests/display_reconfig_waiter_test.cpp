/*
 * Checks a waiter that blocks until a matching report arrives, a product display is found online
 * or the timeout passes, while a watchdog thread looks at the display list on its own. Time is
 * moved by hand: a test first waits until the other thread has begun its sleep or timed wait and
 * only then advances the clock, so the outcome does not hang on thread timing. Most waits run on a
 * second thread, because one on the main thread is logged as an assertion failure.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "display_reconfig_fixtures.h"
#include "framework/Foundation/qx_assertion.h"
#include "framework/Foundation/qx_cg_display_reconfig_manager.h"
#include "framework/Foundation/qx_cg_display_reconfig_semaphore_waiter.h"

namespace framework::foundation::testing {
namespace {

using namespace platform::coregraphics;
using namespace std::chrono_literals;

const std::string kStarts = ">>>>> display-watchdog-thread starts";
const std::string kMainThreadText = "You'll deadlock if you try to waitWithTimeout: on main thread";
std::string exit_line(const char* runtime) {
  return std::string("<<<<< display-watchdog-thread exits with runtime: ") + runtime + "s";
}
std::string result_line(int result) {
  return "-[QXCGDisplayReconfigSemaphoreWaiter waitWithTimeout:] => " + std::to_string(result);
}

class ReconfigWaiterTest : public ::testing::Test {
 protected:
  // Takes clock_ as it is at this moment, so a test that wants a new clock must set it before the
  // call. An earlier manager is destroyed by emplace.
  void make_manager(std::shared_ptr<RecordingDisplayList> displays) {
    manager_.emplace(QXCGDisplayReconfigManager::Services{events_, std::move(displays), clock_});
  }
  // Lets a watchdog that found nothing, with no time passed yet, run out its 5 s timeout.
  void run_watchdog_out() {
    // Each sleep fixes its deadline when it begins, so the clock may move only after sleep n has
    // started; moved earlier, it would push that deadline back. The eleventh step ends at 11 x 0.5
    // = 5.5 s.
    for (int n = 1; n <= 11; ++n) {  // a look every 0.5 s until 5.5 s
      ASSERT_TRUE(clock_->await_sleeps(n));
      clock_->advance(500ms);
    }
    ASSERT_TRUE(log_->await(exit_line("5.50")));
  }

  // Declared first and so destroyed last: the sink is still installed while the manager goes away.
  ScopedLogWatch log_;
  std::shared_ptr<RecordingReconfigurationEvents> events_ = std::make_shared<RecordingReconfigurationEvents>();
  std::shared_ptr<ManualWaitClock> clock_ = std::make_shared<ManualWaitClock>();
  std::optional<QXCGDisplayReconfigManager> manager_;
};

TEST_F(ReconfigWaiterTest, WithoutReportOrProductDisplayAnswersNoAtTheTimeoutAndTheWatchdogEndsAtItsNextLook) {
  struct Row {
    std::string name;
    std::optional<std::int32_t> list_error;
  };
  for (const Row& row : {Row{"another maker's display", std::nullopt}, Row{"display list unreachable", kInvalidConnection}}) {
    // Each row needs time and the sleep and acquire counters to start from zero.
    clock_ = std::make_shared<ManualWaitClock>();
    auto displays = displays_with({fake_display(kOtherDisplay, 0x04A3)});
    displays->set_connection_error(row.list_error);
    make_manager(displays);
    // A sink of its own for each row, so that the counts below leave out lines of the row before.
    ScopedLogWatch log;
    auto waiter = manager_->prepareForWaitWithFlags(0, false);
    std::optional<bool> result;
    std::thread waiting([&] { result = waiter->waitWithTimeout(5); });
    // The waiter must have fixed its deadline at 0 + 5 s before time moves, or ten steps of 0.5 s
    // would not reach it.
    ASSERT_TRUE(clock_->await_acquires(1));
    for (int n = 1; n <= 10; ++n) {  // 0.5 s … 5.0 s
      ASSERT_TRUE(clock_->await_sleeps(n));
      clock_->advance(500ms);
    }
    waiting.join();
    EXPECT_EQ(result, false) << row.name;
    EXPECT_EQ(log->count(result_line(0)), 1u) << row.name;
    // At 5.0 s the runtime is not yet past the timeout: one more look, then the end.
    ASSERT_TRUE(clock_->await_sleeps(11));
    EXPECT_EQ(log->count(exit_line("5.00")), 0u) << row.name;
    EXPECT_EQ(log->count(exit_line("5.50")), 0u) << row.name;
    clock_->advance(500ms);
    ASSERT_TRUE(log->await(exit_line("5.50"))) << row.name;
    EXPECT_EQ(log->count(kStarts), 1u) << row.name;
    // One look before each of the eleven sleeps, at 0.0, 0.5 and so on to 5.0 s, and each logs the
    // error when the list cannot be read.
    EXPECT_EQ(log->count("CGGetOnlineDisplayList err: 1002"), row.list_error ? 11u : 0u) << row.name;
    EXPECT_FALSE(log->contains_text(kMainThreadText)) << row.name;
  }
}

TEST_F(ReconfigWaiterTest, AProductDisplayAlreadyOnlineAnswersYesAtOnce) {
  make_manager(displays_with({fake_display(kOtherDisplay, 0x04A3), fake_display(kProductDisplay, kVexaDisplayVendorNumber)}));
  // No report is delivered in this test, so the yes can come only from the watchdog's look at the
  // display list.
  auto waiter = manager_->prepareForWaitWithFlags(kDisplayAddFlag, true);
  std::optional<bool> result;
  std::thread waiting([&] { result = waiter->waitWithTimeout(5); });
  waiting.join();
  EXPECT_EQ(result, true);
  ASSERT_TRUE(log_->await(exit_line("0.00")));
  EXPECT_EQ(log_->count("display-watchdog-thread success: 1"), 1u);
  EXPECT_EQ(log_->count(result_line(1)), 1u);
  EXPECT_EQ(clock_->sleeps(), 0);
  EXPECT_EQ(clock_->now(), WaitClock::TimePoint{});  // no time passed
}

TEST_F(ReconfigWaiterTest, AMatchingReportAnswersYesAndEndsTheRegistration) {
  make_manager(displays_with({fake_display(kOtherDisplay, 0x04A3)}));
  auto waiter = manager_->prepareForWaitWithFlags(kDisplayAddFlag, false);
  std::optional<bool> result;
  std::thread waiting([&] { result = waiter->waitWithTimeout(5); });
  // Makes sure the reports arrive while the waiter is already blocked, not before.
  ASSERT_TRUE(clock_->await_acquires(1));
  events_->deliver(kOtherDisplay, kDisplayMovedFlag);
  EXPECT_EQ(manager_->observers().size(), 1u);  // not its flags: still waiting
  events_->deliver(kOtherDisplay, kDisplayAddFlag);
  waiting.join();
  EXPECT_EQ(result, true);
  EXPECT_EQ(log_->count(result_line(1)), 1u);
  EXPECT_TRUE(manager_->observers().empty());
  run_watchdog_out();  // the watchdog goes on by itself until its timeout
}

TEST_F(ReconfigWaiterTest, AWaitOnTheMainThreadIsLoggedAndGoesOn) {
  ASSERT_TRUE(is_main_thread());
  make_manager(displays_with({}));
  auto waiter = manager_->prepareForWaitWithFlags(0, false);
  events_->deliver(kOtherDisplay, kDisplayAddFlag);  // the signal waits in the semaphore
  events_->deliver(kOtherDisplay, kDisplayAddFlag);  // one-shot: not delivered again
  // This thread is the one that would advance the clock, so the call can return only because the
  // semaphore was released beforehand.
  EXPECT_TRUE(waiter->waitWithTimeout(5));
  EXPECT_TRUE(log_->contains_text(kMainThreadText));
  EXPECT_TRUE(log_->contains_text(
      "Assertion failure: ![NSThread isMainThread] in -[QXCGDisplayReconfigSemaphoreWaiter waitWithTimeout:] on line "));
  run_watchdog_out();
}

}  // namespace
}  // namespace framework::foundation::testing
