// The screen manager's tests: one offscreen QApplication and the manual main queue on a virtual
// clock, which drives the tracking timer and the animations alike (a blocking run's nested loop
// moves that clock on).
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/libs/ScreenManagerUI/Animations/qx_frame_animation.h"
#include "app/libs/ScreenManagerUI/tests/screen_manager_test_support.h"

namespace app::screen_manager_ui::testing {

std::shared_ptr<platform::dispatch::ManualMainQueue>& screenManagerQueue() {
  static std::shared_ptr<platform::dispatch::ManualMainQueue> queue;
  return queue;
}

}  // namespace app::screen_manager_ui::testing

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  auto& queue = app::screen_manager_ui::testing::screenManagerQueue();
  queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::install_main_queue(queue);
  app::screen_manager_ui::QXInstallAnimationEnvironment(
      {queue, queue->clock(), [] { return false; }, [queue](const std::function<bool()>& finished) {
         while (!finished()) queue->advance(std::chrono::milliseconds(5));
       }});
  const int result = RUN_ALL_TESTS();
  app::screen_manager_ui::QXInstallAnimationEnvironment({});
  platform::dispatch::install_main_queue(nullptr);
  return result;
}
