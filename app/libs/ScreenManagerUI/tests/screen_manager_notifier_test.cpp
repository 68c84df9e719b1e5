// The display-change notice: one notification on the main queue per batch of reports.
#include <gtest/gtest.h>

#include "app/libs/ScreenManagerUI/ScreenManager/qx_screen_parameters_notifier.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/coregraphics/recording_reconfiguration_events.h"

namespace app::screen_manager_ui::testing {

// The test program's main queue (widgets_test_main.cpp); Qt's headers, which name a macro "emit",
// stay out of this file.
std::shared_ptr<platform::dispatch::ManualMainQueue>& mainQueue();

namespace {

TEST(ScreenParametersNotifier, PostsOnceOnTheMainQueueAfterEachBatch) {
  auto events = std::make_shared<platform::coregraphics::RecordingReconfigurationEvents>();
  platform::foundation::NotificationCenter center;
  int posted = 0;
  auto registration = center.addObserverForName(kNSApplicationDidChangeScreenParametersNotification,
                                                [&](const auto&) { ++posted; });
  {
    QXScreenParametersNotifier notifier(events, mainQueue(), center);
    events->deliver(1, platform::coregraphics::kDisplaySetModeFlag);
    events->deliver(2, platform::coregraphics::kDisplayMovedFlag);
    EXPECT_EQ(posted, 0) << "on the main queue";
    mainQueue()->drain();
    EXPECT_EQ(posted, 1);
    events->deliver(2, platform::coregraphics::kDisplayRemoveFlag);
    mainQueue()->drain();
    EXPECT_EQ(posted, 2);
    events->deliver(1, platform::coregraphics::kDisplayAddFlag);
  }
  mainQueue()->drain();
  EXPECT_EQ(posted, 2) << "nothing after the notifier is gone";
  EXPECT_EQ(events->registrations(), 0u);
}

}  // namespace
}  // namespace app::screen_manager_ui::testing
