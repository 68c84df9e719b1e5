// What each region animation shows along its run: frames linear in the raw progress, the
// into-reverse fold onto the toolbar, the fades, the ends, and references whose objects are gone.
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_into_mini_window_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_into_reverse_window_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_selection_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_expand_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_in_orivane_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_minimize_animation.h"
#include "app/libs/ScreenManagerUI/Animations/tests/animations_test_support.h"
#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_rules.h"

namespace app::screen_manager_ui::testing {
namespace {

using framework::foundation::CGRect;

// Qt keeps a window's opacity in 255ths; a 60th of a second is no whole number of clock ticks.
constexpr double kOpacityStep = 1.0 / 255;
// Allowed error for a progress or mask value that depends on where a step falls on the clock.
constexpr double kTickError = 1e-6;

// Compares each component with 1e-3 of slack: a progress error of up to 1e-6 over distances of
// some hundred points stays well below that.
void expectNear(const CGRect& actual, const CGRect& expected) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-3);
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-3);
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-3);
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-3);
}

// Adds nothing to the shared fixture; its name groups these tests in a suite of their own.
class AnimationFramesTest : public AnimationsTest {};

// Sets the progress by hand, so the expected frames are exact and don't depend on step times.
TEST_F(AnimationFramesTest, FramesAreLinearInTheRawProgressWhateverTheCurve) {
  auto selection = std::make_shared<QXOrivaneSelectionAnimation>();
  selection->setOrivane(orivane);
  selection->setDestinationFrame({{200, 100}, {200, 300}});
  selection->startAnimation();
  selection->setCurrentProgress(0.25);
  // Three quarters of the fixture's {100, 0, 400, 600} plus one quarter of the destination: x is
  // 75 + 50, y is 0 + 25, width is 300 + 50 and height is 450 + 75.
  const CGRect quarter{{125, 25}, {350, 525}};
  EXPECT_EQ(selection->currentFrame(), quarter);
  EXPECT_EQ(orivane->selectionView()->selectionFrame(), quarter);
  EXPECT_EQ(orivane->selectionFrame(), kAnimationsSelection);  // the stored frame is the completion's
  // At 0.25 the ease-in curve gives 1 − cos(π / 8), about 0.076.
  EXPECT_NE(selection->currentValue(), 0.25);                    // the ease-in curve is not read
  selection->stopAnimation();

  reverse->setWindowFrame({{100, 100}, {600, 400}});
  auto minimize = std::make_shared<QXReverseWindowMinimizeAnimation>();
  minimize->setReverseWindowController(reverse);
  minimize->setDestinationFrame({{300, 300}, {200, 40}});
  // This animation blocks, so startAnimation returns only when the run is over; checks in the
  // middle of it have to run inside the nested loop.
  duringNestedLoop = [&] {
    minimize->setCurrentProgress(0.5);
    // Halfway on each component: (100 + 300) / 2 = 200, (600 + 200) / 2 = 400 and (400 + 40) / 2 =
    // 220.
    EXPECT_EQ(reverse->windowFrame(), (CGRect{{200, 200}, {400, 220}}));
  };
  minimize->startAnimation();
  // The last step has a progress of exactly 1, so the frame equals the destination without
  // rounding error.
  EXPECT_EQ(reverse->windowFrame(), (CGRect{{300, 300}, {200, 40}}));
}

TEST_F(AnimationFramesTest, IntoReverseFoldsTheFrameUnderItsTopEdgeOntoTheToolbar) {
  auto animation = std::make_shared<QXOrivaneIntoReverseWindowAnimation>();
  animation->setOrivane(orivane);
  animation->setReverseWindowController(reverse);
  animation->setPlaceholders(placeholders());
  duringNestedLoop = [&] {
    EXPECT_EQ(animation->destinationSelectionFrame().size.height, 38);
    // Already true before the first step, as the window is placed on the toolbar at the start.
    EXPECT_EQ(reverse->windowFrame(), orivane->toolbarFrame());
    animation->setCurrentProgress(0.5);
    const CGRect shown = orivane->selectionView()->selectionFrame();
    // ceil(600 × 0.5 + 38 × 0.5) = 319, which puts the bottom edge at 281.
    EXPECT_EQ(shown.size.height, 319);
    EXPECT_EQ(shown.origin.y + shown.size.height, 600);  // the top edge stays
    EXPECT_EQ(shown.origin.x, 100);
    EXPECT_EQ(shown.size.width, 400);
    EXPECT_NEAR(orivane->window()->windowOpacity(), 0.5, kOpacityStep);
    // Fully opaque at half progress, since the reverse window appears at once and only the others
    // fade.
    EXPECT_NEAR(reverse->window()->windowOpacity(), 1.0, kOpacityStep);
    EXPECT_NEAR(screenPlaceholder->window()->windowOpacity(), 0.5, kOpacityStep);
  };
  int completions = 0;
  animation->startAnimation();
  // Set after the run has ended and still called, because the completion comes on a later
  // main-queue turn; drain() then delivers it.
  animation->setCompletionBlock([&completions] { ++completions; });
  EXPECT_EQ(animation->sourceSelectionFrame(), kAnimationsSelection);
  drain();
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(orivane->window()->isVisible());
  // The closed region has its full frame and opacity back, so it can be shown again as it was.
  EXPECT_EQ(orivane->selectionView()->selectionFrame(), kAnimationsSelection);
  EXPECT_NEAR(orivane->window()->windowOpacity(), 1.0, kOpacityStep);
  EXPECT_TRUE(reverse->window()->isVisible());
  EXPECT_FALSE(screenPlaceholder->window()->isVisible());
  EXPECT_NEAR(screenPlaceholder->window()->windowOpacity(), 1.0, kOpacityStep);
  // A placeholder without a screen is neither faded nor closed.
  EXPECT_TRUE(screenlessPlaceholder->window()->isVisible());
  EXPECT_NEAR(screenlessPlaceholder->window()->windowOpacity(), 1.0, kOpacityStep);
}

TEST_F(AnimationFramesTest, ReverseInRegionCrossFadesBackAndClosesTheReverseWindow) {
  // Shown first, so that its being hidden at the end proves that the animation closed it.
  reverse->showWindow();
  auto animation = std::make_shared<QXReverseWindowInOrivaneAnimation>();
  animation->setOrivane(orivane);
  animation->setReverseWindowController(reverse);
  animation->setPlaceholders(placeholders());
  duringNestedLoop = [&] {
    // The region starts out transparent, before any step is set by hand.
    EXPECT_NEAR(orivane->window()->windowOpacity(), 0.0, kOpacityStep);
    animation->setCurrentProgress(0.25);
    EXPECT_NEAR(orivane->window()->windowOpacity(), 0.25, kOpacityStep);
    EXPECT_NEAR(reverse->window()->windowOpacity(), 0.75, kOpacityStep);
    EXPECT_NEAR(screenPlaceholder->window()->windowOpacity(), 0.25, kOpacityStep);
    // A placeholder without a screen is skipped by the start and by the steps alike, so it stays
    // opaque.
    EXPECT_NEAR(screenlessPlaceholder->window()->windowOpacity(), 1.0, kOpacityStep);
  };
  int completions = 0;
  animation->startAnimation();
  animation->setCompletionBlock([&completions] { ++completions; });
  drain();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(orivane->window()->isVisible());
  EXPECT_NEAR(orivane->window()->windowOpacity(), 1.0, kOpacityStep);
  EXPECT_FALSE(reverse->window()->isVisible());
  EXPECT_TRUE(screenPlaceholder->window()->isVisible());
  EXPECT_TRUE(screenlessPlaceholder->window()->isVisible());
  EXPECT_NEAR(screenlessPlaceholder->window()->windowOpacity(), 1.0, kOpacityStep);
}

// A hosted screen of a fixed size.
class HostedScreen final : public QXViewController {
 public:
  // The width is odd, like the content width in the test below: both halves end in .5, yet their
  // difference is whole.
  HostedScreen() {
    setView(new QWidget);
    view()->resize(251, 200);
  }
};

TEST_F(AnimationFramesTest, ExpandGrowsUnderTheTopEdgeAroundTheCentre) {
  reverse->setWindowFrame({{100, 100}, {600, 400}});
  const auto hosted = std::make_shared<HostedScreen>();
  // The hosted view has to be in place before the start, as the run is over when startAnimation
  // returns.
  reverse->setRootViewContoller(hosted);
  auto animation = std::make_shared<QXReverseWindowExpandAnimation>();
  animation->setReverseWindowController(reverse);
  // An odd width puts the exact left edge at 249.5, so the expected 250 shows that the edge is
  // rounded up and not cut down.
  animation->setContentSize({301, 200});
  animation->startAnimation();
  // Height plus the 38-point band, top edge at 500, centre at 400 rounded up.
  const CGRect destination{{250, 262}, {301, 238}};
  EXPECT_EQ(animation->destinationFrame(), destination);
  EXPECT_EQ(reverse->windowFrame(), destination);
  // The hosted screen stays centred on the bottom edge: ceil(301 / 2 − 251 / 2) = 25.
  const QWidget& content = *reverse->contentView();
  EXPECT_EQ(hosted->view()->geometry(), QRect(25, content.height() - 200, 251, 200));
}

// No mini window controller is set, which selects the 0.2 s run whose start and end frames are the
// same.
TEST_F(AnimationFramesTest, IntoMiniWithoutTheMiniWindowKeepsTheFrameAndFadesOnlyTheMask) {
  auto animation = std::make_shared<QXOrivaneIntoMiniWindowAnimation>();
  animation->setOrivane(orivane);
  int completions = 0;
  animation->startAnimation();
  // Setting the block after the start is early enough here, since this animation returns at once
  // and its first step waits for the clock to advance.
  animation->setCompletionBlock([&completions] { ++completions; });
  QXSelectionView& view = *orivane->selectionView();
  // The toolbar is hidden at the start, not faded step by step.
  EXPECT_DOUBLE_EQ(view.toolbarAlpha(), 0.0);
  advance(std::chrono::milliseconds(100));  // six steps of 0.2 s
  EXPECT_NEAR(animation->currentProgress(), 0.5, kTickError);
  EXPECT_EQ(view.selectionFrame(), kAnimationsSelection);
  // The view maps mask alpha to an opacity of its own, so the expected value goes through the same
  // function.
  EXPECT_NEAR(view.maskOpacity(), QXMaskOpacity(0.5), kTickError);
  EXPECT_TRUE(orivane->window()->isVisible());
  advance(std::chrono::milliseconds(100));
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(orivane->window()->isVisible());
  // Mask and toolbar are reset once the region has closed, so the next showing doesn't begin faded
  // out.
  EXPECT_DOUBLE_EQ(view.maskOpacity(), QXMaskOpacity(1));
  EXPECT_DOUBLE_EQ(view.toolbarAlpha(), 1.0);
}

TEST_F(AnimationFramesTest, IntoMiniWithTheMiniWindowShrinksOntoTheMiniatureAndFadesThePanelIn) {
  auto mini = std::make_shared<QXMiniWindowController>();
  // Moved before the start, which reads the panel's position only once.
  mini->miniWindow()->move(40, 50);
  // Switched on first, so that the check below shows the start switching it off.
  mini->selectionView()->setEdit(true);
  auto animation = std::make_shared<QXOrivaneIntoMiniWindowAnimation>();
  animation->setOrivane(orivane);
  animation->setMiniWindowController(mini);
  animation->startAnimation();
  EXPECT_FALSE(mini->selectionView()->edit());
  EXPECT_DOUBLE_EQ(mini->miniWindow()->alphaValue(), 0.0);
  // The miniature's rectangle in the region window's bottom-left coordinates.
  const QRect region = orivane->window()->geometry();
  const QWidget& miniature = *mini->selectionView();
  // Works the rectangle out another way than the animation does: it stays in Qt's top-down
  // coordinates, with the panel at (40, 50), and flips once by the region's height.
  const QPoint topLeft = miniature.mapTo(mini->miniWindow(), QPoint(0, 0)) + QPoint(40, 50) - region.topLeft();
  const CGRect end{{double(topLeft.x()), double(region.height() - topLeft.y() - miniature.height())},
                   {double(miniature.width()), double(miniature.height())}};
  EXPECT_EQ(animation->endFrame(), end);
  // Half of the 0.4 s that a run with a mini window takes.
  advance(std::chrono::milliseconds(200));
  EXPECT_NEAR(animation->currentProgress(), 0.5, kTickError);
  EXPECT_NEAR(mini->miniWindow()->alphaValue(), 0.5, kOpacityStep);
  // The progress comes from the clock here, so the frame is only near the exact midpoint.
  expectNear(animation->currentFrame(), QXInterpolateRect(kAnimationsSelection, end, 0.5));
  // Stopping halfway leaves the region open and lets go of the animation's hold on itself.
  animation->stopAnimation();
}

TEST_F(AnimationFramesTest, IntoMiniAndSelectionCompleteInTheirLastStepItself) {
  int completions = 0;
  auto mini = std::make_shared<QXOrivaneIntoMiniWindowAnimation>();
  mini->setOrivane(orivane);
  mini->startAnimation();
  mini->setCompletionBlock([&completions] { ++completions; });
  // Plays the last step by hand. The count is checked with no queue turn in between, which shows
  // that the completion runs inside the step.
  mini->setCurrentProgress(1.0);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(orivane->window()->isVisible());
  // A progress set by hand doesn't end the run, which would go on stepping and keep the animation
  // alive until stopped.
  mini->stopAnimation();

  auto selection = std::make_shared<QXOrivaneSelectionAnimation>();
  selection->setOrivane(orivane);
  selection->setDestinationFrame({{200, 100}, {200, 300}});
  selection->startAnimation();
  selection->setCompletionBlock([&completions] { ++completions; });
  // The completion waits for exactly 1, so 0.99 must leave the count at 1.
  selection->setCurrentProgress(0.99);
  EXPECT_EQ(completions, 1);
  selection->setCurrentProgress(1.0);
  EXPECT_EQ(completions, 2);
  selection->stopAnimation();
}

TEST_F(AnimationFramesTest, AnimationsWhoseWindowsHaveGoneDoNothingButComplete) {
  auto intoReverse = std::make_shared<QXOrivaneIntoReverseWindowAnimation>();
  intoReverse->setOrivane(orivane);
  intoReverse->setReverseWindowController(reverse);
  intoReverse->setPlaceholders(placeholders());
  auto selection = std::make_shared<QXOrivaneSelectionAnimation>();
  selection->setOrivane(orivane);
  // The animations hold weak references, so dropping the fixture's pointers after the setters
  // leaves them with nothing to lock.
  orivane.reset();
  reverse.reset();
  screenPlaceholder.reset();
  screenlessPlaceholder.reset();
  int completions = 0;
  intoReverse->startAnimation();
  intoReverse->setCompletionBlock([&completions] { ++completions; });
  // Delivers the first completion, which is posted to a later turn even though there was no window
  // to change.
  drain();
  selection->startAnimation();
  selection->setCompletionBlock([&completions] { ++completions; });
  // The second completion needs the clock to move through the 0.2 s run; waiting for a count of 2
  // covers both animations.
  ASSERT_TRUE(advanceUntil([&] { return completions == 2; }));
}

}  // namespace
}  // namespace app::screen_manager_ui::testing
