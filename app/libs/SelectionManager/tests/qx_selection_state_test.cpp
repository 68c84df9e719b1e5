/*
 * Runs the restore rule and the write-back over a state tree held in memory and a fake list of two
 * displays. One test writes the three keys directly, so that it can store values the rule must
 * refuse; the other writes a whole selection and expects an equal one back. Both read through the
 * same function, which needs the display list installed first.
 */
#include "app/libs/SelectionManager/qx_selection_state.h"

#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ScreenManagerUI/qx_screen_log.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace app::selection_manager {
namespace {

using framework::foundation::CGRect;
using framework::foundation::CGSize;
using platform::coregraphics::fake_screen_display;

class SelectionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::coregraphics::install_screen_display_list(list_);
    sorvik_runtime_handle* handle = nullptr;
    // Ends the set-up on failure, before the handle, still null, could be passed on.
    ASSERT_EQ(sorvik_global_state_new_in_memory(&handle).code, SorvikResultSuccess);
    root_ = app::runtime_system::TRGlobal::initWithState(
        handle, {queue_, log_.sink(), true, "TessaronDrennor", app::runtime_system::TRInternalUsers{}});
  }
  void TearDown() override { platform::coregraphics::install_screen_display_list(nullptr); }

  // Writes all three keys each time, so no value of an earlier row is left to influence the next.
  void store(std::optional<std::string> identifier, CGRect frame, CGSize client) const {
    root_->orivane()->setScreenIdentifier(identifier);
    root_->orivane()->setSelectedFrame(frame);
    root_->orivane()->setClientSize(client);
  }

  std::shared_ptr<platform::coregraphics::RecordingDisplayList> list_ =
      std::make_shared<platform::coregraphics::RecordingDisplayList>(
          std::vector{fake_screen_display(1, {0, 0, 1440, 900}), fake_screen_display(2, {1440, 0, 1920, 1080})}, 1);
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  framework::foundation::testing::LogRecorder log_;
  // Declared after the queue and the log it was given, so it is released before them.
  std::shared_ptr<app::runtime_system::TRGlobal> root_;
};

// Each refused row breaks a single condition and leaves the other two valid. The size rows use
// exactly 16, the largest value still refused.
TEST_F(SelectionStateTest, RestoresOnlyAValidScreenWithFrameAndClientLargerThan16) {
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
    CGRect frame;
    CGSize client;
    bool restored;
  } cases[] = {
      {"kept", "2", {{100, 100}, {800, 600}}, {1024, 768}, true},
      {"an unplugged screen", "7", {{100, 100}, {800, 600}}, {1024, 768}, false},
      {"no identifier", std::nullopt, {{100, 100}, {800, 600}}, {1024, 768}, false},
      {"a frame 16 high", "2", {{100, 100}, {800, 16}}, {1024, 768}, false},
      {"a client 16 wide", "2", {{100, 100}, {800, 600}}, {16, 768}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.identifier, c.frame, c.client);
    const auto restored = QXSelectionFromOrivane(*root_->orivane());
    // Fatal on purpose: a null result in a row that expects a selection would be dereferenced
    // below.
    ASSERT_EQ(restored != nullptr, c.restored);
    if (!restored) continue;
    EXPECT_EQ(restored->screen()->displayID, 2u);
    EXPECT_EQ(restored->frame(), c.frame);
    EXPECT_EQ(restored->clientSize(), c.client);
  }
}

TEST_F(SelectionStateTest, AStoredSelectionReadsBackEqual) {
  // At 100 % and centred on the 1920 x 1080 display, the frame starts at 960 - 400 = 560 and 540 -
  // 300 = 240, with both sizes well above 16.
  auto selection = app::screen_manager_ui::QXScreenSelection::zoom100SelectionForClientSize(
      {800, 600}, platform::coregraphics::NSScreens()[1]);
  QXStoreSelectionInOrivane(*root_->orivane(), *selection);
  EXPECT_EQ(root_->orivane()->screenIdentifier(), "2");
  const auto restored = QXSelectionFromOrivane(*root_->orivane());
  ASSERT_TRUE(restored);
  // Compares the values, since restoring builds a new object.
  EXPECT_TRUE(*restored == *selection);
}

}  // namespace
}  // namespace app::selection_manager
