// The program's own drive of a run, without the test seams: main-queue delays as Qt timers, the
// blocking run's nested loop turning Qt's events, and the Shift key read from Qt (not held under
// the offscreen platform). A zero-length run takes a single 1/60 s step, so nothing here is timed.
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "app/libs/ScreenManagerUI/Animations/qx_animation.h"

namespace app::screen_manager_ui::testing {
namespace {

// Tasks as queued calls into the GUI thread, delays as its single-shot timers.
class QtEventQueue final : public platform::dispatch::MainQueue {
 public:
  void post(Task task) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
  platform::dispatch::Cancellable postAfter(platform::dispatch::Duration delay, Task task) override {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(delay), QCoreApplication::instance(),
                       [cancelled, task = std::move(task)] {
                         if (!cancelled->load()) task();
                       });
    return platform::dispatch::Cancellable(cancelled);
  }
  bool isMainThread() const override { return true; }
};

TEST(AnimationQtLoop, ABlockingRunTurnsQtEventsAndEndsOnALaterTurn) {
  QXAnimationEnvironment environment;
  environment.queue = std::make_shared<QtEventQueue>();
  QXInstallAnimationEnvironment(environment);
  EXPECT_FALSE(QXAnimationShiftHeld());
  auto animation = std::make_shared<QXAnimation>();
  animation->setDuration(0);
  animation->startAnimation();
  EXPECT_DOUBLE_EQ(animation->currentProgress(), 1.0);
  int completions = 0;
  animation->setCompletionBlock([&completions] { ++completions; });
  for (int turn = 0; turn < 100 && completions == 0; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(completions, 1);
  QXInstallAnimationEnvironment({});
}

}  // namespace
}  // namespace app::screen_manager_ui::testing
