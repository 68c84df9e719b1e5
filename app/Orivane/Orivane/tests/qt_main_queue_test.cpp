#include "app/Orivane/Orivane/qt_main_queue.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <chrono>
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
