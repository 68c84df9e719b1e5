#include "app/Orivane/Orivane/qt_main_queue.h"

#include <gtest/gtest.h>

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace app::orivane {
namespace {

using namespace std::chrono_literals;

class QtQueue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "OrivaneShell_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }
  // Runs the event loop until `quit` is posted or two seconds pass.
  void run() {
    QTimer::singleShot(2000, QApplication::instance(), [] { QApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
  }
  QtMainQueue queue;
};

// What the event loop hands out while it runs: queued calls, and which objects take timer events
// (a new single shot per delayed task, or one timer for a repeating one).
class EventTally final : public QObject {
 public:
  EventTally() { QCoreApplication::instance()->installEventFilter(this); }
  ~EventTally() override { QCoreApplication::instance()->removeEventFilter(this); }
  int queuedCalls = 0;
  std::set<QObject*> timerReceivers;
  QPointer<QObject> lastTimer;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++queuedCalls;
    if (event->type() == QEvent::Timer) {
      timerReceivers.insert(watched);
      lastTimer = watched;
    }
    return false;
  }
};

TEST_F(QtQueue, ARepeatingTimerStepsOnOneQtTimerWithNothingPostedAndEndsWithItsRegistration) {
  QEventLoop loop;
  int runs = 0;
  std::optional<platform::dispatch::TimerRegistration> timer;
  std::optional<EventTally> tally;
  tally.emplace();
  timer = queue.scheduleRepeating(3ms, [&] {
    EXPECT_TRUE(queue.isMainThread());
    if (++runs == 10) {
      timer.reset();
      loop.quit();
    }
  });
  QTimer::singleShot(2000, &loop, [&] { loop.exit(1); });
  ASSERT_EQ(loop.exec(), 0);
  const int queuedCalls = tally->queuedCalls;
  // The guard's single shot has not fired: every timer event went to the repeating timer.
  const auto receivers = tally->timerReceivers.size();
  const QPointer<QObject> repeating = tally->lastTimer;
  tally.reset();
  EXPECT_EQ(queuedCalls, 0) << "a step posted a call";
  EXPECT_EQ(receivers, 1u) << "a step made a timer of its own";
  // Released from its own tenth run: no eleventh, and its timer is gone.
  QTimer::singleShot(30, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(runs, 10);
  EXPECT_TRUE(repeating.isNull());
}

// A repeating timer made before a wait keeps stepping in it (the waiting ring goes on during a key
// wait); a delayed task made in the wait starts after the waiting task, as its posts run. Close
// ends every repeating timer.
TEST_F(QtQueue, ARepeatingTimerStepsInAWaitADelayedTaskMadeInItRunsAfterAndCloseEndsBoth) {
  std::vector<std::string> ran;
  int steps = 0;
  platform::dispatch::TimerRegistration repeating;
  queue.post([&] {
    repeating = queue.scheduleRepeating(2ms, [&] { ++steps; });
    QTimer::singleShot(2, QApplication::instance(), [&] {
      ran.emplace_back("timer in the wait");
      queue.postAfter(1ms, [&] { ran.emplace_back("delayed, made in the wait"); });
    });
    EXPECT_TRUE(queue.runFor(40ms));
    ran.emplace_back("waited");
    EXPECT_GT(steps, 0) << "the repeating timer stepped in the wait";
    queue.postAfter(5ms, [&] {
      queue.close();
      const int atClose = steps;
      queue.postAfter(1ms, [&] { ran.emplace_back("delayed, made after close"); });
      QTimer::singleShot(20, QApplication::instance(), [&, atClose] {
        EXPECT_EQ(steps, atClose) << "a step after close";
        QApplication::exit(0);
      });
    });
  });
  run();
  EXPECT_EQ(ran, (std::vector<std::string>{"timer in the wait", "waited", "delayed, made in the wait"}));
}

TEST_F(QtQueue, TasksFromOtherThreadsRunOnTheGuiThreadInOrder) {
  std::vector<std::string> ran;
  EXPECT_TRUE(queue.isMainThread());
  std::thread poster([&] {
    EXPECT_FALSE(queue.isMainThread());
    for (const char* name : {"a", "b", "c"}) {
      queue.post([&, name] {
        EXPECT_TRUE(queue.isMainThread());
        ran.emplace_back(name);
      });
    }
    queue.post([] { QApplication::exit(0); });
  });
  run();
  poster.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(QtQueue, AClosedQueueDropsWhatIsPostedLater) {
  std::vector<std::string> ran;
  queue.post([&] { ran.emplace_back("before"); });
  queue.close();
  std::thread poster([&] { queue.post([&] { ran.emplace_back("after"); }); });
  poster.join();
  queue.postAfter(1ms, [&] { ran.emplace_back("delayed"); });
  QTimer::singleShot(50, QApplication::instance(), [] { QApplication::exit(0); });
  run();
  EXPECT_EQ(ran, (std::vector<std::string>{"before"}));
}

TEST_F(QtQueue, DelayedTasksRunByTheirDelayAndCancelledOnesNever) {
  std::vector<std::string> ran;
  std::thread poster([&] {
    queue.postAfter(150ms, [&] { ran.emplace_back("late"); });
    queue.postAfter(20ms, [&] { ran.emplace_back("early"); });
    auto cancelled = queue.postAfter(50ms, [&] { ran.emplace_back("cancelled"); });
    cancelled.cancel();
    queue.postAfter(300ms, [] { QApplication::exit(0); });
  });
  run();
  poster.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"early", "late"}));
}

// A task that waits on the queue (a key wait) lets timers run, but the tasks posted meanwhile keep
// their turn: after it, in the order they were posted, before those posted later.
TEST_F(QtQueue, AWaitRunsTimersButPostedTasksKeepTheirTurn) {
  std::vector<std::string> ran;
  queue.post([&] {
    ran.emplace_back("waiting");
    queue.post([&] { ran.emplace_back("posted in the wait"); });
    QTimer::singleShot(2, QApplication::instance(), [&] { ran.emplace_back("timer"); });
    EXPECT_TRUE(queue.runFor(30ms));
    queue.post([&] { ran.emplace_back("posted after the wait"); });
    EXPECT_TRUE(queue.runFor(10ms));
    ran.emplace_back("waited");
  });
  queue.post([&] { ran.emplace_back("posted before"); });
  queue.postAfter(100ms, [] { QApplication::exit(0); });
  run();
  EXPECT_EQ(ran, (std::vector<std::string>{"waiting", "timer", "waited", "posted before", "posted in the wait",
                                           "posted after the wait"}));
  std::thread other([&] { EXPECT_FALSE(queue.runFor(1ms)) << "off the GUI thread"; });
  other.join();
}

}  // namespace
}  // namespace app::orivane
