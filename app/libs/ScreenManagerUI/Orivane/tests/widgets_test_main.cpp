// The ScreenManagerUI test programs: one offscreen QApplication (unless the run names another
// platform) and the manual main queue, whose virtual clock the tests advance.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/libs/ScreenManagerUI/Orivane/tests/widgets_test_support.h"

namespace app::screen_manager_ui::testing {

std::shared_ptr<platform::dispatch::ManualMainQueue>& mainQueue() {
  static std::shared_ptr<platform::dispatch::ManualMainQueue> queue;
  return queue;
}

}  // namespace app::screen_manager_ui::testing

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  auto& queue = app::screen_manager_ui::testing::mainQueue();
  queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::install_main_queue(queue);
  const int result = RUN_ALL_TESTS();
  platform::dispatch::install_main_queue(nullptr);
  return result;
}
