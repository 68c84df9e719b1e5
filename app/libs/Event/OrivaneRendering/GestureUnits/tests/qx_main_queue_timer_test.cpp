/*
 * Drives QXMainQueueTimer on a hand-advanced queue, whose clock the timer shares, so no real time
 * passes and firing counts are exact. The tests check the schedule, what the callback owns and for
 * how long, and that a timer can be stopped from outside or from within its own firing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_main_queue_timer.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::event_rendering {
namespace {

using namespace std::chrono_literals;

TEST(MainQueueTimer, FiresOnItsScheduleAndLetsGoOfItsCallbackWhenReleased) {
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> heldByTheCallback = held;
  int firings = 0;
  auto timer = QXMainQueueTimer::scheduledTimer(queue, queue->clock(), 0.010,
                                                [&firings, held](platform::dispatch::Instant) { ++firings; });
  // The callback's copy is now the sole owner, so the weak pointer expires exactly when the timer
  // lets its callback go.
  held.reset();
  // At a 10 ms interval the firings fall at 10 and 20 ms; the next is due at 30.
  queue->advance(25ms);
  EXPECT_EQ(firings, 2);
  // Released between firings, its next firing still waiting in the queue, cancelled: what the
  // callback holds is let go now, not when the queue next reaches that task.
  timer.reset();
  EXPECT_TRUE(heldByTheCallback.expired());
  queue->advance(50ms);
  EXPECT_EQ(firings, 2);
}

TEST(MainQueueTimer, InvalidatedTimerStaysQuietAndAFiringMayReleaseItsOwnTimer) {
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::vector<int> fired;
  std::unique_ptr<QXMainQueueTimer> invalidated = QXMainQueueTimer::scheduledTimer(
      queue, queue->clock(), 0.010, [&fired](platform::dispatch::Instant) { fired.push_back(1); });
  invalidated->invalidate();
  EXPECT_FALSE(invalidated->isValid());
  // Declared before the timer is made because the callback refers to this variable and empties it
  // while it is running.
  std::unique_ptr<QXMainQueueTimer> selfReleasing;
  selfReleasing = QXMainQueueTimer::scheduledTimer(queue, queue->clock(), 0.010,
                                                   [&fired, &selfReleasing](platform::dispatch::Instant) {
                                                     fired.push_back(2);
                                                     selfReleasing.reset();
                                                   });
  // Five intervals pass, yet only one 2 is recorded: the first firing destroys its timer, and
  // nothing may fire after that.
  queue->advance(50ms);
  EXPECT_EQ(fired, std::vector<int>{2});
  EXPECT_EQ(selfReleasing, nullptr);
}

}  // namespace
}  // namespace app::event_rendering
