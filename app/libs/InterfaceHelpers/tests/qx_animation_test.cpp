/*
 * Checks when transactions change a property and when they report completion: at once, after a
 * duration, after a delay, or when the target dies. Plain QObjects with a dynamic "level" property
 * stand in for views. The timed case runs on the real event loop, while the delayed one uses a
 * manually advanced queue and so needs no waiting.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtTest/QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::interface_helpers {
namespace {

using namespace std::chrono_literals;

// No event loop runs between the call and the checks, so both the change and the completion must
// happen inside the call. An animation object parented to the target would show up among its
// children.
TEST(Transactions, ZeroDurationAppliesAtOnceAndCompletesWithTrue) {
  QObject target;
  target.setProperty("level", 0.0);
  std::optional<bool> finished;
  QXTransaction::animateWithDuration(
      0, [&] { QXTransaction::animate(&target, "level", 1.0); }, [&](bool done) { finished = done; });
  EXPECT_EQ(target.property("level").toDouble(), 1.0);
  EXPECT_EQ(finished, true);
  EXPECT_TRUE(target.findChildren<QObject*>().isEmpty()) << "no animation object was made";
}

TEST(Transactions, NoActionsAppliesWithoutAnimation) {
  QObject target;
  target.setProperty("level", 0.0);
  // The begin is paired with the commit below; the value set between them must land without a
  // duration of its own.
  QXTransaction::beginNoActions();
  QXTransaction::animate(&target, "level", 0.5);
  QXTransaction::commit();
  EXPECT_EQ(target.property("level").toDouble(), 0.5);
  EXPECT_TRUE(target.findChildren<QObject*>().isEmpty());
}

TEST(Transactions, ADurationAnimatesAndCompletesAtTheEnd) {
  QObject target;
  target.setProperty("level", 0.0);
  std::vector<bool> finished;
  QXTransaction::animateWithDuration(
      0.05, [&] { QXTransaction::animate(&target, "level", 1.0); }, [&](bool done) { finished.push_back(done); });
  // Right after the call nothing may have finished, and the value must not have jumped to its end.
  EXPECT_TRUE(finished.empty());
  EXPECT_LT(target.property("level").toDouble(), 1.0);
  // The wait runs the event loop for at most 2 seconds, ample for a 50 ms animation. Collecting
  // the results in a vector also reveals a repeated completion.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !finished.empty(); }, 2000));
  EXPECT_EQ(target.property("level").toDouble(), 1.0);
  EXPECT_EQ(finished, std::vector<bool>{true});
}

TEST(Transactions, DelayedFormsWaitOnTheMainQueue) {
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  QObject target;
  target.setProperty("level", 0.0);
  std::vector<std::string> events;
  // The second number is the delay in seconds: the first block is due at 500 ms and the second at
  // 1000 ms.
  QXTransaction::animateWithDuration(
      0, 0.5, [&] { QXTransaction::animate(&target, "level", 1.0); },
      [&](bool) { events.push_back("transaction"); }, queue);
  animateViewsWithDuration(
      0, 1.0, [&] { target.setProperty("other", 2); }, [&] { events.push_back("views"); }, queue);
  // Stopping at 499 ms and then adding 1 ms pins the due time to the millisecond: a block run
  // early fails the first check, a late one the second.
  queue->advance(499ms);
  EXPECT_EQ(target.property("level").toDouble(), 0.0);
  queue->advance(1ms);
  EXPECT_EQ(target.property("level").toDouble(), 1.0);
  EXPECT_EQ(events, std::vector<std::string>{"transaction"});
  queue->advance(500ms);
  EXPECT_EQ(target.property("other").toInt(), 2);
  EXPECT_EQ(events, (std::vector<std::string>{"transaction", "views"}));
}

TEST(Transactions, ATargetFreedMidwayStillCompletes) {
  auto target = std::make_unique<QObject>();
  target->setProperty("level", 0.0);
  int completions = 0;
  // Ten seconds is far longer than the test, so the completion can't come from the animation
  // reaching its end.
  QXTransaction::animateWithDuration(
      10.0, [&] { QXTransaction::animate(target.get(), "level", 1.0); }, [&](bool) { ++completions; });
  EXPECT_EQ(completions, 0);
  // The count is read straight after the deletion with no event processing between, so the
  // completion has to arrive while the target is being destroyed.
  target.reset();
  EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace app::interface_helpers
