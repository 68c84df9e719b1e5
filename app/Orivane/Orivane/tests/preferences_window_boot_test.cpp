// The preferences window's lifetime: brought forward while open, let go once closed (after the
// close has run, on the main queue), and made anew at the next opening.
#include "app/Orivane/Orivane/preferences_window_boot.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include <memory>

#include "app/Orivane/Orivane/tests/app_delegate_fixture.h"
#include "app/libs/ServerPreferencesUI/qx_preferences_window_controller.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::orivane {
namespace {

// Drives the opener on a hand-run main queue, so that each test decides when the work a window's
// close leaves behind takes place. Closing only posts that work; drain then runs it, and the gap
// between the two is where the tests reopen the window or destroy the opener.
class PreferencesOpenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureApplication(); }
  void SetUp() override { platform::dispatch::install_main_queue(queue_); }
  void TearDown() override {
    // The opener goes first, then drain empties what its windows left on the queue while that
    // queue is still the installed one.
    opener_.reset();
    queue_->drain();
    platform::dispatch::install_main_queue(nullptr);
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::unique_ptr<PreferencesWindowOpener> opener_ = std::make_unique<PreferencesWindowOpener>();
};

TEST_F(PreferencesOpenerTest, AClosedWindowIsLetGoAndMadeAnewAtTheNextOpening) {
  opener_->open();
  auto* first = opener_->controller();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->window()->isVisible());
  opener_->open();
  EXPECT_EQ(opener_->controller(), first) << "an open window is brought forward";

  first->window()->close();
  // The controller must outlive the close call still running on its window.
  EXPECT_EQ(opener_->controller(), first) << "not let go inside its own close";
  queue_->drain();
  EXPECT_EQ(opener_->controller(), nullptr);

  opener_->open();
  ASSERT_NE(opener_->controller(), nullptr);
  EXPECT_TRUE(opener_->controller()->window()->isVisible());
}

TEST_F(PreferencesOpenerTest, AWindowShownAgainBeforeItsCloseIsAnsweredStays) {
  opener_->open();
  auto* first = opener_->controller();
  ASSERT_NE(first, nullptr);
  first->window()->close();
  // Reopening before the drain makes the queued answer find a visible window, so the same
  // controller has to survive it.
  opener_->open();
  queue_->drain();
  EXPECT_EQ(opener_->controller(), first);
  EXPECT_TRUE(first->window()->isVisible());
}

TEST_F(PreferencesOpenerTest, ACloseAnsweredAfterTheOpenerWentReachesNothing) {
  opener_->open();
  opener_->controller()->window()->close();
  // The answer is still queued when its opener is destroyed; the drain must run it without
  // touching the opener.
  opener_.reset();
  EXPECT_NO_FATAL_FAILURE(queue_->drain());
}

}  // namespace
}  // namespace app::orivane
