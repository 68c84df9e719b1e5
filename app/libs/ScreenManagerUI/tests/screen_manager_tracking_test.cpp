// The screen manager's mouse tracking: the region window takes the mouse only while the pointer
// rests on one of its views, and a pen-down from the tablet makes every window ignore it again.
#include <gtest/gtest.h>

#include "app/libs/ScreenManagerUI/tests/screen_manager_test_support.h"

namespace app::screen_manager_ui::testing {
namespace {

using namespace std::chrono_literals;

class ScreenManagerTrackingTest : public ScreenManagerFixture {
 protected:
  void makeManagerOn(const std::vector<std::pair<double, double>>& sizes) {
    mainHeight_ = sizes.front().second;
    makeManager(displaysOfSizes(sizes));
  }
  // The pointer at the root pixel of a point given in the screens' bottom-left space, which X
  // measures down from the top of the whole screen: the main display's top is at root row 0.
  void pointAt(CGPoint point) {
    pointer_->move_to_root(point.x, mainHeight_ - point.y);
    advance(40ms);
  }
  double mainHeight_ = 0;
  bool regionIgnores() const { return QXWindowIgnoresMouseEvents(*manager_->orivane()->window()); }
};

TEST_F(ScreenManagerTrackingTest, TheToolbarTakesTheMouseAndTheClearAreaLetsItThrough) {
  makeManagerOn({{1440, 900}, {1280, 800}});
  manager_->activate();
  ASSERT_TRUE(regionIgnores());
  const CGRect toolbar = manager_->orivane()->toolbarFrame();
  ASSERT_GT(toolbar.size.width, 0);
  struct Step {
    const char* where;
    CGPoint point;
    bool ignores;
  };
  const CGPoint onToolbar{toolbar.origin.x + 10, toolbar.origin.y + toolbar.size.height / 2};
  for (const Step& step : {Step{"toolbar", onToolbar, false}, Step{"clear area", {20, 20}, true},
                          Step{"toolbar again", {onToolbar.x + 1, onToolbar.y}, false}}) {
    SCOPED_TRACE(step.where);
    pointAt(step.point);
    EXPECT_EQ(regionIgnores(), step.ignores);
    EXPECT_EQ(manager_->lastMouseMovedLocation(), step.point);
  }
  manager_->penUnitRenderingDownEvent();
  for (auto* controller : manager_->screenWindowControllers()) {
    EXPECT_TRUE(QXWindowIgnoresMouseEvents(*controller->window()));
  }
  advance(40ms);
  EXPECT_TRUE(regionIgnores()) << "a pointer resting where it was is not looked at again";
}

TEST_F(ScreenManagerTrackingTest, TrackingRunsOnlyWhileActiveAndStartsFromNoLocation) {
  makeManagerOn({{1440, 900}});
  pointAt({30, 30});
  EXPECT_EQ(manager_->lastMouseMovedLocation(), QXScreenManager::kNoMouseLocation);
  manager_->activate();
  EXPECT_EQ(manager_->lastMouseMovedLocation(), QXScreenManager::kNoMouseLocation);
  advance(20ms);
  EXPECT_EQ(manager_->lastMouseMovedLocation(), QXScreenManager::kNoMouseLocation) << "every 1/30 s";
  advance(20ms);
  EXPECT_EQ(manager_->lastMouseMovedLocation(), (CGPoint{30, 30}));
  manager_->deactivate();
  pointAt({40, 40});
  EXPECT_EQ(manager_->lastMouseMovedLocation(), (CGPoint{30, 30}));
  advance(1s);
  EXPECT_EQ(manager_->lastMouseMovedLocation(), QXScreenManager::kNoMouseLocation) << "reset when the animation ends";
}

TEST_F(ScreenManagerTrackingTest, OnADeskWhoseSecondDisplayReachesLowerTheToolbarStillTakesTheMouse) {
  // A 1920 x 1080 primary beside a 1280 x 1440 display: the whole X screen is 1440 high.
  makeManagerOn({{1920, 1080}, {1280, 1440}});
  manager_->activate();
  const CGRect toolbar = manager_->orivane()->toolbarFrame();
  ASSERT_GT(toolbar.size.width, 0);
  const CGPoint onToolbar{toolbar.origin.x + 10, toolbar.origin.y + toolbar.size.height / 2};
  pointAt(onToolbar);
  EXPECT_FALSE(regionIgnores()) << "the toolbar takes the mouse";
  EXPECT_EQ(manager_->lastMouseMovedLocation(), onToolbar);
  pointAt({onToolbar.x, toolbar.origin.y - 100});
  EXPECT_TRUE(regionIgnores()) << "100 points below the toolbar the program underneath gets it";
}

}  // namespace
}  // namespace app::screen_manager_ui::testing
