// The screen manager's placing, activation, deactivation, selections, display changes and full
// screen, on fake displays and the virtual clock.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>

#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window_controller.h"
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_view_controller.h"
#include "app/libs/ScreenManagerUI/tests/screen_manager_test_support.h"
#include "app/libs/ServerInternalMenu/qx_debug_event_window.h"

namespace app::screen_manager_ui::testing {
namespace {

using namespace std::chrono_literals;
using app::selection_manager::QXScreenDescription;

// Adds nothing to the shared fixture but the suite name; the manager, the fake displays and the
// counters are inherited.
class ScreenManagerTest : public ScreenManagerFixture {};

// One screen holds the region and the rest need a placeholder. With five screens four are left
// over for three placeholders, so the last stays uncovered and one line says so.
TEST_F(ScreenManagerTest, PlaceholdersCoverTheOtherScreensUpToThree) {
  struct Case {
    std::size_t screens;
    std::size_t covered;
    bool ranOut;
  };
  for (const Case& c : {Case{1, 0, false}, Case{2, 1, false}, Case{4, 3, false}, Case{5, 3, true}}) {
    SCOPED_TRACE(c.screens);
    makeManager(displaysOfSizes(std::vector<std::pair<double, double>>(c.screens, {1440, 900})));
    const auto& placeholders = manager_->placeholders();
    ASSERT_EQ(placeholders.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      if (i < c.covered) {
        ASSERT_TRUE(placeholders[i]->screen());
        // Display IDs count from 1 and the region is on display 1, so placeholder 0 covers display
        // 2, placeholder 1 display 3, and so on.
        EXPECT_EQ(placeholders[i]->screen()->displayID, i + 2);
        EXPECT_EQ(logCount("placeholder: " + QXScreenDescription(screen(platform::coregraphics::DisplayId(i + 2)))), 1u);
      } else {
        EXPECT_FALSE(placeholders[i]->screen());
      }
    }
    EXPECT_EQ(logCount("ran out of placeholders"), c.ranOut ? 1u : 0u);
    // Three placeholders and the region's own controller, which comes last.
    EXPECT_EQ(manager_->screenWindowControllers().size(), 4u);
    EXPECT_EQ(manager_->screenWindowControllers().back(), manager_->orivane().get());
    EXPECT_EQ(manager_->orivane()->screen()->displayID, 1u);
    EXPECT_EQ(manager_->orivane()->selectionFrame(), selection()->frame());
    EXPECT_EQ(manager_->orivane()->nativeSize(), selection()->clientSize());
    // Run by hand so that the next case builds its manager from nothing, and the log is cleared
    // because the counts are per case. GoogleTest calls TearDown() once more after the body, so it
    // has to bear being repeated.
    TearDown();
    log_.clear();
  }
}

TEST_F(ScreenManagerTest, ActivationShowsTheRegionAndDeactivationShrinksItAway) {
  makeManager(displaysOfSizes({{1440, 900}, {1280, 800}}));
  manager_->activate();
  ASSERT_TRUE(manager_->isActive());
  EXPECT_TRUE(regionVisible());
  EXPECT_TRUE(manager_->isTrackingMouse());
  EXPECT_TRUE(manager_->placeholders()[0]->window()->isVisible());
  EXPECT_DOUBLE_EQ(manager_->placeholders()[0]->window()->windowOpacity(), 1);
  // The second placeholder has no screen to cover here, so activation leaves it hidden.
  EXPECT_FALSE(manager_->placeholders()[1]->window()->isVisible());
  EXPECT_FALSE(manager_->miniWindowController()->window()->isVisible());
  EXPECT_EQ(manager_->orivane()->selectionView()->toolbarAlpha(), 1);

  manager_->deactivate();
  EXPECT_FALSE(manager_->isActive());
  EXPECT_FALSE(manager_->isTrackingMouse());
  EXPECT_FALSE(manager_->placeholders()[0]->window()->isVisible());
  // The first animation reported so far: activating did not begin one. The placeholders and the
  // mouse tracking stop at once, while the region stays up until the shrink has run.
  EXPECT_EQ(delegate_->willBegin, 1);
  EXPECT_TRUE(regionVisible()) << "the region closes when its animation ends";
  advance(300ms);
  EXPECT_FALSE(regionVisible());
  EXPECT_EQ(delegate_->didEnd, 1);
  // A plain deactivation leaves the application itself showing, unlike the close button in the
  // next test.
  EXPECT_EQ(applicationHides_, 0);

  manager_->deactivate();
  EXPECT_EQ(delegate_->willBegin, 1) << "deactivating while inactive does nothing";
}

TEST_F(ScreenManagerTest, TheCloseButtonAndQuittingAlsoHideTheApplication) {
  makeManager(displaysOfSizes({{1440, 900}}));
  manager_->activate();
  manager_->orivane()->selectionView()->toolbarViewController().semaphoreCloseButton()->click();
  EXPECT_FALSE(manager_->isActive());
  EXPECT_EQ(applicationHides_, 1);
  // Lets the shrink finish, so that the next activation starts from a closed region.
  advance(300ms);
  manager_->activate();
  manager_->closeAndDeactivateApplication();
  EXPECT_EQ(applicationHides_, 2);
  manager_->activate();
  manager_->orivane()->selectionView()->toolbarViewController().semaphoreMinimizeButton()->click();
  EXPECT_EQ(applicationHides_, 3);
  EXPECT_TRUE(manager_->isActive()) << "minimising only hides; the manager follows the application";
}

// The window standing in for the status item stays, as a status item does when an application hides.
TEST_F(ScreenManagerTest, HidingMinimisesTheProgramsWindowsButNotTheStatusItemWindow) {
  // Both widgets are shown alike and differ only in the status item mark, so that mark alone
  // accounts for the different outcome.
  QWidget status, other;
  QXSetWindowIsStatusItem(status);
  status.show();
  other.show();
  withTheProgramsWindows_ = true;
  makeManager(displaysOfSizes({{1440, 900}}));
  manager_->activate();
  manager_->closeAndDeactivateApplication();
  EXPECT_TRUE(other.isMinimized());
  EXPECT_FALSE(status.isMinimized());
  EXPECT_TRUE(status.isVisible());
}

// Two separate refusals: an inactive application is logged, a delegate's no is not. The delegate
// is tried only after appActive_ is true again, so that the first reason cannot hide the second.
TEST_F(ScreenManagerTest, ActivationIsRefusedWhileInactiveOrWhenTheDelegateSaysNo) {
  makeManager(displaysOfSizes({{1440, 900}}));
  appActive_ = false;
  manager_->activate();
  EXPECT_FALSE(manager_->isActive());
  EXPECT_EQ(logCount("app is not active, ignoring activation"), 1u);
  // The clock is not advanced in this loop, so it covers a burst of attempts and not attempts
  // spread over time.
  for (int i = 0; i < 100; ++i) manager_->activate();
  EXPECT_FALSE(manager_->isActive());
  EXPECT_EQ(logCount("app is not active, ignoring activation"), 1u) << "a burst writes no line per attempt";
  appActive_ = true;
  delegate_->shouldActivate = false;
  log_.clear();
  manager_->activate();
  EXPECT_FALSE(manager_->isActive());
  EXPECT_FALSE(regionVisible());
  EXPECT_TRUE(log_.lines().empty()) << "a delegate refusal is silent";
}

// The mend: the into-mini run's end must not close a region that activation has shown again.
TEST_F(ScreenManagerTest, ActivatingDuringTheShrinkKeepsTheRegionAndEndsTheAnimationOnce) {
  makeManager(displaysOfSizes({{1440, 900}}));
  manager_->activate();
  manager_->deactivate();
  // Part way through: the shrink is over by 300 ms, and the check that didEnd is still 0 confirms
  // that it is running.
  advance(100ms);
  ASSERT_EQ(delegate_->didEnd, 0);
  manager_->activate();
  EXPECT_TRUE(manager_->isActive());
  // Activation itself ends the running animation, before the clock moves. The delegate must get
  // exactly one end for its one begin.
  EXPECT_EQ(delegate_->didEnd, 1) << "encoding resumes";
  // Well past the moment the shrink would have finished, so a leftover completion would have
  // closed the region or counted a second end by now.
  advance(2s);
  EXPECT_TRUE(regionVisible());
  EXPECT_EQ(delegate_->didEnd, 1);
  EXPECT_DOUBLE_EQ(manager_->orivane()->selectionView()->maskOpacity(), 0.7);
}

class StubViewController final : public QXViewController {
 public:
  // The view's 500 x 300 is the size that the newContentSize line must report.
  StubViewController() {
    auto* view = new QWidget;
    view->resize(500, 300);
    setView(view);
  }
};

// The reverse window stops deactivate() but not closeAndDeactivateApplication(). Activating after
// that close leaves the manager inactive and the region hidden, and no animation begins.
TEST_F(ScreenManagerTest, AVisibleReverseWindowIsBroughtForwardAndBlocksDeactivation) {
  makeManager(displaysOfSizes({{1440, 900}}));
  manager_->activate();
  manager_->reverseToViewController(std::make_shared<StubViewController>());
  advance(2s);
  ASSERT_TRUE(manager_->reverseWindowController());
  ASSERT_TRUE(manager_->reverseWindowController()->window()->isVisible());
  EXPECT_EQ(delegate_->willBegin, 1);
  EXPECT_EQ(delegate_->didEnd, 1);
  EXPECT_EQ(logCount("newContentSize: {500, 300}"), 1u);

  manager_->deactivate();
  EXPECT_TRUE(manager_->isActive()) << "the reverse window blocks deactivate";
  manager_->closeAndDeactivateApplication();
  EXPECT_FALSE(manager_->isActive());
  advance(1s);
  // Taken after the close has had a second to run, so any difference would come from the
  // activation alone.
  const int willBefore = delegate_->willBegin;
  manager_->activate();
  EXPECT_FALSE(manager_->isActive()) << "brought forward instead";
  EXPECT_FALSE(regionVisible());
  EXPECT_EQ(delegate_->willBegin, willBefore);
}

// Each animated passage counts one begin and one end: one going to the reverse window and one
// coming back make 2. The second visit brings willBegin to 3, and it stays there when the delegate
// refuses the return.
TEST_F(ScreenManagerTest, LeavingTheReverseWindowAnimatesBackUnlessTheDelegateRefuses) {
  makeManager(displaysOfSizes({{1440, 900}}));
  manager_->activate();
  manager_->reverseToViewController(std::make_shared<StubViewController>());
  advance(2s);
  // This reference is used again after the second reverseToViewController(), so the test relies on
  // the manager keeping the same window controller for both visits.
  auto& reverse = *manager_->reverseWindowController();
  manager_->reverseWindowControllerDidSelectClose(reverse, nullptr);
  advance(2s);
  EXPECT_EQ(delegate_->willBegin, 2);
  EXPECT_EQ(delegate_->didEnd, 2);
  EXPECT_FALSE(reverse.window()->isVisible());

  manager_->reverseToViewController(std::make_shared<StubViewController>());
  advance(2s);
  delegate_->shouldActivate = false;
  manager_->reverseWindowControllerDidSelectClose(reverse, nullptr);
  EXPECT_FALSE(reverse.window()->isVisible());
  EXPECT_EQ(delegate_->willBegin, 3) << "closed without an animation";
}

// The region and the placeholder swap screens: placeholder 0 covered display 2 and must now cover
// display 1. It has to be visible without another activate() call.
TEST_F(ScreenManagerTest, ANewSelectionPlacesTheWindowsAgainAndReactivatesAVisibleRegion) {
  makeManager(displaysOfSizes({{1440, 900}, {1280, 800}}));
  manager_->activate();
  selections_->setScreenSelection(selectionOn(2, {{100, 100}, {640, 480}}));
  EXPECT_EQ(manager_->orivane()->screen()->displayID, 2u);
  EXPECT_EQ(manager_->orivane()->selectionFrame(), (CGRect{{100, 100}, {640, 480}}));
  ASSERT_TRUE(manager_->placeholders()[0]->screen());
  EXPECT_EQ(manager_->placeholders()[0]->screen()->displayID, 1u);
  EXPECT_TRUE(manager_->placeholders()[0]->window()->isVisible());
}

TEST_F(ScreenManagerTest, AnInvalidSelectionScreenLeavesTheWindowsAsTheyWere) {
  makeManager(displaysOfSizes({{1440, 900}, {1280, 800}}));
  selections_->setScreenSelection(selectionOn(2, {{100, 100}, {640, 480}}));
  useDisplays(displaysOfSizes({{1440, 900}}));
  log_.clear();
  // Called directly, without a display change notice, so the selection still names the display
  // that is gone. The manager then logs it and leaves the region on display 2.
  manager_->onSelectionManagerNewSelectionSet();
  EXPECT_EQ(logCount("_screenSelection.screen is NOT isValid"), 1u);
  EXPECT_EQ(manager_->orivane()->screen()->displayID, 2u);
}

TEST_F(ScreenManagerTest, ThePlaceholderButtonMovesTheRegionToItsScreen) {
  makeManager(displaysOfSizes({{1440, 900}, {1280, 800}}));
  manager_->activate();
  manager_->placeholders()[0]->selectDisplayButton()->click();
  EXPECT_EQ(selection()->screen()->displayID, 2u);
  // The tablet's size carries over to the new screen; only the region is chosen anew.
  EXPECT_EQ(selection()->clientSize(), (CGSize{1024, 768}));
  const int changes = didChangeCount_;
  manager_->setSelectedScreen(screen(2));
  EXPECT_EQ(didChangeCount_, changes) << "the same screen changes nothing";
}

TEST_F(ScreenManagerTest, AFinishedDragWritesTheFrameIntoTheCurrentSelection) {
  makeManager(displaysOfSizes({{1440, 900}}));
  const auto before = selection();
  auto* view = manager_->orivane()->selectionView();
  const int changes = didChangeCount_;
  view->setSelectionFrame({{50, 60}, {800, 600}});
  manager_->orivane()->selectionViewDidChange(*view);
  // Compares pointers. The drag edits the shared selection in place, so `before` shows the new
  // frame as well and cannot serve as a record of the old one.
  EXPECT_EQ(selection(), before) << "the same selection object";
  EXPECT_EQ(selection()->frame(), (CGRect{{50, 60}, {800, 600}}));
  EXPECT_EQ(didChangeCount_, changes + 1);
}

TEST_F(ScreenManagerTest, ZoomingTwiceReturnsToTheExactSelection) {
  makeManager(displaysOfSizes({{1440, 900}}));
  manager_->activate();
  selections_->setScreenSelection(selectionOn(1, {{100, 80}, {800, 600}}));
  // A copy, because the pointer itself could be changed along with the selection, and the last
  // comparison needs the old values.
  const auto before = selection()->copy();
  ASSERT_FALSE(manager_->isFullscreen());
  QPushButton* zoom = manager_->orivane()->selectionView()->toolbarViewController().semaphoreZoomButton();
  zoom->click();
  EXPECT_EQ(delegate_->willBegin, 1);
  // Until the animation ends the selection keeps its old frame, so anything reading it in between
  // still gets the region from before the zoom.
  EXPECT_EQ(selection()->frame(), before->frame()) << "set when the animation ends";
  advance(500ms);
  EXPECT_EQ(delegate_->didEnd, 1);
  EXPECT_TRUE(manager_->isFullscreen());
  // 1024 x 768 scaled to cover 1440 x 900: 1440 wide makes it 1080 high, which leaves (900 - 1080)
  // / 2 = -90 for y.
  EXPECT_EQ(selection()->frame(), (CGRect{{0, -90}, {1440, 1080}}));
  zoom->click();
  advance(500ms);
  EXPECT_FALSE(manager_->isFullscreen());
  EXPECT_TRUE(selection()->isEqual(*before));
  EXPECT_EQ(delegate_->didEnd, 2);
}

TEST_F(ScreenManagerTest, LeavingFullScreenWithoutAnEarlierSelectionTakesTheDefault) {
  makeManager(displaysOfSizes({{1440, 900}}));
  // Set directly and not through the zoom button, so there is no earlier region to return to. For
  // this client and screen the default has the full-screen frame too, since 1024 * 768 * 1.75 is
  // above 1440 * 900.
  selections_->setScreenSelection(QXScreenSelection::fullscreenSelectionForClientSize({1024, 768}, screen(1)));
  ASSERT_TRUE(manager_->isFullscreen());
  manager_->setFullscreen(false);
  advance(500ms);
  EXPECT_TRUE(selection()->isEqual(*QXScreenSelection::defaultSelectionForClientSize({1024, 768}, screen(1))));
}

// The animation is asked for, but the region would have to cross to another display, so the change
// is made immediately and the delegate hears of no animation.
TEST_F(ScreenManagerTest, AnAnimatedChangeToAnotherScreenIsSetAtOnce) {
  makeManager(displaysOfSizes({{1440, 900}, {1280, 800}}));
  manager_->setScreenSelection(selectionOn(2, {{10, 10}, {640, 480}}), true);
  EXPECT_EQ(logCount("currentScreen != newScreen"), 1u);
  EXPECT_EQ(selection()->screen()->displayID, 2u);
  EXPECT_EQ(delegate_->willBegin, 0);
  manager_->setScreenSelection(selectionOn(1, {{20, 20}, {640, 480}}), false);
  EXPECT_EQ(selection()->screen()->displayID, 1u);
}

TEST_F(ScreenManagerTest, ADisplayChangeKeepingTheSizeIsSilent) {
  makeManager(displaysOfSizes({{1440, 900}, {1280, 800}}));
  selections_->setScreenSelection(selectionOn(2, {{10, 10}, {640, 480}}));
  const auto before = selection();
  const int changes = didChangeCount_;
  // Screen 2 moves below screen 1, its size kept.
  auto moved = displaysOfSizes({{1440, 900}, {1280, 800}});
  // Only the origin changes. In bottom-left terms the screen goes from (1440, 100) to (0, -800),
  // which is why the selection must take up the new screen value although neither its frame nor
  // its identity changes.
  moved[1].bounds = {0, 900, 1280, 800};
  useDisplays(moved);
  postDisplayChange();
  EXPECT_EQ(didChangeCount_, changes);
  EXPECT_EQ(selection(), before);
  EXPECT_EQ(QXScreenFrame(selection()->screen()), QXScreenFrame(screen(2))) << "the new screen object";
  std::size_t named = 0;
  for (const auto& line : log_.lines()) named += line.file == "UI -[QXScreenManager __didChangeScreenParameters:]" ? 1 : 0;
  EXPECT_EQ(named, 1u);
}

// The old size fits when it is no larger than the new screen: 800 x 600 on 1600 x 900 is centred
// at (400, 150). A 1300 wide frame does not fit into 1280, so the default selection replaces it.
// In both cases the client size is kept and one change is announced.
TEST_F(ScreenManagerTest, ADisplaySizeChangeKeepsTheOldFrameSizeCentredWhenItFits) {
  struct Case {
    CGSize newSize;
    CGRect frame;
    CGRect expected;
  };
  // Builds the screen by hand, because the table is filled before the new displays are installed.
  // A main screen at the origin has equal frame and bounds.
  const auto fallback = [](CGSize size) {
    platform::coregraphics::NSScreen s;
    s.displayID = 1;
    s.frame = {0, 0, size.width, size.height};
    s.bounds = s.frame;
    return QXScreenSelection::defaultSelectionForClientSize({1024, 768}, s)->frame();
  };
  for (const Case& c : {Case{{1600, 900}, {{10, 10}, {800, 600}}, {{400, 150}, {800, 600}}},
                       Case{{1280, 720}, {{10, 10}, {1300, 600}}, fallback({1280, 720})}}) {
    makeManager(displaysOfSizes({{1920, 1080}}));
    selections_->setScreenSelection(selectionOn(1, c.frame));
    const int changes = didChangeCount_;
    useDisplays(displaysOfSizes({{c.newSize.width, c.newSize.height}}));
    postDisplayChange();
    EXPECT_EQ(didChangeCount_, changes + 1);
    EXPECT_EQ(selection()->frame(), c.expected);
    EXPECT_EQ(selection()->clientSize(), (CGSize{1024, 768}));
    TearDown();
  }
}

TEST_F(ScreenManagerTest, UnpluggingTheSelectionsScreenRestoresOrFallsBack) {
  // Another screen now in exactly the old place keeps the selection; otherwise the main screen's default.
  for (const bool samePlace : {true, false}) {
    SCOPED_TRACE(samePlace);
    makeManager(displaysOfSizes({{1440, 900}, {1280, 800}}));
    // The client size differs from the 1024 x 768 seen in other tests, so a fallback that forgot
    // it would be noticed.
    selections_->setScreenSelection(selectionOn(2, {{10, 20}, {640, 480}}, {1200, 900}));
    auto after = displaysOfSizes({{1440, 900}});
    // The replacement has a new ID either way. Matching goes by place and size: 1280 x 800 at
    // (1440, 0) is the old rectangle, whereas 1920 x 1080 at the same origin is not.
    auto replacement = platform::coregraphics::fake_screen_display(3, samePlace ? platform::coregraphics::Rect{1440, 0, 1280, 800}
                                                                                : platform::coregraphics::Rect{1440, 0, 1920, 1080});
    after.push_back(replacement);
    useDisplays(after);
    // Activated before the notice is posted, so handling the change must leave the manager active
    // and move the region to the selection's new screen.
    manager_->activate();
    postDisplayChange();
    if (samePlace) {
      EXPECT_EQ(selection()->screen()->displayID, 3u);
      EXPECT_EQ(selection()->frame(), (CGRect{{10, 20}, {640, 480}}));
    } else {
      EXPECT_EQ(selection()->screen()->displayID, 1u);
      EXPECT_TRUE(selection()->isEqual(*QXScreenSelection::defaultSelectionForClientSize({1200, 900}, screen(1))));
    }
    EXPECT_EQ(selection()->clientSize(), (CGSize{1200, 900}));
    EXPECT_TRUE(manager_->isActive());
    EXPECT_EQ(manager_->orivane()->screen()->displayID, selection()->screen()->displayID);
    TearDown();
  }
}

// Editing from the mini window only asks for the application to be activated, counted here once,
// and turns off the mini window's mouse exit.
TEST_F(ScreenManagerTest, TheMiniWindowsEditActivatesTheApplication) {
  makeManager(displaysOfSizes({{1440, 900}}));
  manager_->editSelection(*manager_->miniWindowController()->selectionView());
  EXPECT_TRUE(manager_->miniWindowController()->mouseExitDisabled());
  EXPECT_EQ(applicationActivations_, 1);
}

TEST_F(ScreenManagerTest, TheDebugCursorShowsMovesAndDropsTheEventWindow) {
  makeManager(displaysOfSizes({{1440, 900}}));
  // With the debug cursor off, a type 2 event creates no window, whereas the type 1 event at the
  // end of this test shows one in the same state.
  manager_->cursorUnitRenderingEventAtPoint({300, 200}, 2);
  EXPECT_FALSE(manager_->debugEventWindow());
  manager_->cursorUnitStatusChanged(true);
  ASSERT_TRUE(manager_->debugEventWindow());
  EXPECT_TRUE(manager_->debugEventWindow()->isVisible());
  manager_->cursorUnitRenderingEventAtPoint({300, 200}, 2);
  const QRect marker = manager_->debugEventWindow()->geometry();
  // The event point is the marker's centre, not its corner. Halves are whole numbers here, so the
  // check uses the same integer division for odd sizes.
  EXPECT_EQ(marker.topLeft() + QPoint(marker.width() / 2, marker.height() / 2), QPoint(300, 200));
  manager_->cursorUnitStatusChanged(false);
  EXPECT_FALSE(manager_->debugEventWindow());
  EXPECT_FALSE(manager_->debugEventWindowVisible());
  manager_->cursorUnitRenderingEventAtPoint({10, 10}, 1);
  EXPECT_TRUE(manager_->debugEventWindowVisible()) << "a type-1 event shows it";
}

// Needs no fixture: load() is called without a manager and writes to the sink it is given.
TEST(ScreenManagerLoad, LogsThatTheRegionLogIsOn) {
  framework::foundation::testing::LogRecorder log;
  QXScreenManager::load(log.sink());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].file, "UI +[QXScreenManager load]");
  EXPECT_EQ(log.lines()[0].message, "QXOrivaneLog [ON]");
}

}  // namespace
}  // namespace app::screen_manager_ui::testing
