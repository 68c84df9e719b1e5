// The timing of every region animation: blocking mode, curve setting and duration, 4 s with Shift
// held as it starts, and when its completion runs.
#include <string>

#include "app/libs/ScreenManagerUI/Animations/qx_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_into_mini_window_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_into_reverse_window_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_selection_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_expand_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_in_orivane_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_minimize_animation.h"
#include "app/libs/ScreenManagerUI/Animations/tests/animations_test_support.h"
#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window_controller.h"

namespace app::screen_manager_ui::testing {
namespace {

using Mode = QXAnimationBlockingMode;
using Curve = QXAnimationCurve;

// One run in a form the test loop can handle whatever its class: the base pointer for timing and
// progress, and a setter bound to the concrete class for the completion.
struct Made {
  std::shared_ptr<QXFrameAnimation> animation;
  std::function<void(std::function<void()>)> setCompletion;
};

template <typename T>
Made made(std::shared_ptr<T> animation) {
  // The setter captures the shared pointer too, so the animation lives as long as either half of
  // the result is kept.
  return {animation, [animation](std::function<void()> block) { animation->setCompletionBlock(std::move(block)); }};
}

// Adds a mini window controller to the fixture; like the other windows it is new for each test,
// but shared by the cases that one test loops over.
class AnimationTimingTest : public AnimationsTest {
 public:
  std::shared_ptr<QXMiniWindowController> mini = std::make_shared<QXMiniWindowController>();
};

// One row of the table: the expected mode, curve and duration without Shift, and a function that
// builds the animation ready to start.
struct TimingCase {
  std::string name;
  Mode mode;
  Curve curve;
  double duration;
  std::function<Made(AnimationTimingTest&)> make;
};

// Rows hold factories instead of animations because each row runs twice, with and without Shift,
// and every pass needs an animation that has not run yet. The factories take the fixture as an
// argument, so the table itself captures nothing.
std::vector<TimingCase> timingCases() {
  return {
      {"into reverse", Mode::Blocking, Curve::EaseInOut, 0.33,
       [](AnimationTimingTest& t) {
         auto a = std::make_shared<QXOrivaneIntoReverseWindowAnimation>();
         a->setOrivane(t.orivane);
         a->setReverseWindowController(t.reverse);
         a->setPlaceholders(t.placeholders());
         return made(a);
       }},
      {"expand", Mode::Blocking, Curve::EaseInOut, 0.25,
       [](AnimationTimingTest& t) {
         auto a = std::make_shared<QXReverseWindowExpandAnimation>();
         a->setReverseWindowController(t.reverse);
         a->setContentSize({300, 200});
         return made(a);
       }},
      {"minimize", Mode::Blocking, Curve::EaseInOut, 0.25,
       [](AnimationTimingTest& t) {
         auto a = std::make_shared<QXReverseWindowMinimizeAnimation>();
         a->setReverseWindowController(t.reverse);
         a->setDestinationFrame(t.orivane->toolbarFrame());
         return made(a);
       }},
      {"reverse in region", Mode::Blocking, Curve::EaseInOut, 0.25,
       [](AnimationTimingTest& t) {
         auto a = std::make_shared<QXReverseWindowInOrivaneAnimation>();
         a->setOrivane(t.orivane);
         a->setReverseWindowController(t.reverse);
         a->setPlaceholders(t.placeholders());
         return made(a);
       }},
      {"into mini with the mini window", Mode::NonBlocking, Curve::Linear, 0.4,
       [](AnimationTimingTest& t) {
         auto a = std::make_shared<QXOrivaneIntoMiniWindowAnimation>();
         a->setOrivane(t.orivane);
         // The mini window controller is the only difference from the next row, and it raises the
         // expected duration from 0.2 s to 0.4 s.
         a->setMiniWindowController(t.mini);
         return made(a);
       }},
      {"into mini without", Mode::NonBlocking, Curve::Linear, 0.2,
       [](AnimationTimingTest& t) {
         auto a = std::make_shared<QXOrivaneIntoMiniWindowAnimation>();
         a->setOrivane(t.orivane);
         return made(a);
       }},
      {"selection", Mode::NonBlocking, Curve::EaseIn, 0.2,
       [](AnimationTimingTest& t) {
         auto a = std::make_shared<QXOrivaneSelectionAnimation>();
         a->setOrivane(t.orivane);
         a->setDestinationFrame({{200, 100}, {200, 300}});
         return made(a);
       }},
  };
}

// A run ends at the first 1/60 s step at or past its duration.
constexpr double kStep = 1.0 / QXFrameAnimation::kFrameRate;

// Every row goes through the same checks twice. The end time has a window, not an exact value,
// because runs move in whole steps: 0.33 s is 19.8 steps of 1/60 s, so that run ends at step 20,
// about 0.3333 s, inside the allowed 0.33 to 0.3477 s.
TEST_F(AnimationTimingTest, EachClassRunsItsDurationAndFourSecondsWithShiftHeld) {
  for (const auto& c : timingCases()) {
    for (const bool shift : {false, true}) {
      SCOPED_TRACE(c.name + (shift ? " with Shift" : ""));
      // Set before the start, which is when the key is read.
      shiftHeld = shift;
      const double duration = shift ? kQXShiftAnimationDuration : c.duration;
      Made m = c.make(*this);
      EXPECT_EQ(m.animation->animationBlockingMode(), c.mode);
      EXPECT_EQ(m.animation->animationCurve(), c.curve);
      int completions = 0;
      const auto start = now();
      m.animation->startAnimation();
      shiftHeld = false;  // only the key at the start counts
      EXPECT_DOUBLE_EQ(m.animation->duration(), duration);
      // Set after the start on purpose: even a blocking run, already over by now, must still
      // report its end to this block.
      m.setCompletion([&completions] { ++completions; });
      if (c.mode == Mode::Blocking) {
        // The whole run took place inside the start; its end comes on a later turn.
        EXPECT_FALSE(m.animation->isAnimating());
        EXPECT_EQ(completions, 0);
        drain();
      } else {
        EXPECT_TRUE(m.animation->isAnimating());
        // A non-blocking start returns without moving the clock; the steps come only as the test
        // advances the queue.
        EXPECT_DOUBLE_EQ(secondsSince(start), 0.0);
        // The helper gives up after 10 s of virtual time, well past the longest run of 4 s, so a
        // run that never completes fails here instead of hanging.
        ASSERT_TRUE(advanceUntil([&] { return completions > 0; }));
      }
      EXPECT_EQ(completions, 1);
      EXPECT_GE(secondsSince(start), duration - 1e-6);
      // One step of overshoot is allowed, plus a millisecond for the grain at which the clock is
      // advanced.
      EXPECT_LE(secondsSince(start), duration + kStep + 0.001);
      EXPECT_DOUBLE_EQ(m.animation->currentProgress(), 1.0);
      // Another 100 ms is six more steps' worth of time, enough to show a run that kept going or
      // completed twice.
      advance(std::chrono::milliseconds(100));
      EXPECT_EQ(completions, 1);
      // The rows share one region controller, so its window is shown again before the next run
      // uses it.
      orivane->showWindow();
    }
  }
}

TEST_F(AnimationTimingTest, TheBaseEndsOnALaterTurnSoACompletionSetAfterTheStartRuns) {
  auto animation = std::make_shared<QXAnimation>();
  EXPECT_EQ(animation->animationBlockingMode(), Mode::Blocking);
  EXPECT_DOUBLE_EQ(animation->duration(), 0.5);
  const auto start = now();
  animation->startAnimation();
  // The clock has already moved by the full duration when the start returns, since the nested loop
  // advanced it.
  EXPECT_GE(secondsSince(start), 0.5 - 1e-6);
  EXPECT_DOUBLE_EQ(animation->currentProgress(), 1.0);
  int completions = 0;
  animation->setCompletionBlock([&completions] { ++completions; });
  // Let go of it too: the end still comes, as the scheduled end holds the animation.
  animation.reset();
  // Dropping the pointer neither runs the completion at once nor cancels it; it waits for the
  // queue to turn.
  EXPECT_EQ(completions, 0);
  drain();
  EXPECT_EQ(completions, 1);
}

// The only owning pointer in the test goes away at the end of the inner block, while the run is
// still in progress. The run has to keep the animation alive by itself until it completes.
TEST_F(AnimationTimingTest, ARunningAnimationOutlivesItsOwnersPointer) {
  int completions = 0;
  {
    auto animation = std::make_shared<QXOrivaneSelectionAnimation>();
    animation->setOrivane(orivane);
    animation->setDestinationFrame({{200, 100}, {200, 300}});
    animation->startAnimation();
    animation->setCompletionBlock([&completions] { ++completions; });
  }
  ASSERT_TRUE(advanceUntil([&] { return completions > 0; }));
  // The final frame proves that steps went on being applied after the pointer was gone, not merely
  // that the completion ran.
  EXPECT_EQ(orivane->selectionView()->selectionFrame(), (framework::foundation::CGRect{{200, 100}, {200, 300}}));
}

// Stops a run partway and checks that progress freezes, the completion stays silent and the region
// window remains visible.
TEST_F(AnimationTimingTest, AStoppedRunTakesNoMoreStepsAndDoesNotComplete) {
  auto animation = std::make_shared<QXOrivaneIntoMiniWindowAnimation>();
  animation->setOrivane(orivane);
  int completions = 0;
  animation->startAnimation();
  animation->setCompletionBlock([&completions] { ++completions; });
  // Without a mini window controller this run lasts 0.2 s, so 50 ms leaves it about a quarter of
  // the way through.
  advance(std::chrono::milliseconds(50));
  const double reached = animation->currentProgress();
  EXPECT_GT(reached, 0.0);
  animation->stopAnimation();
  EXPECT_FALSE(animation->isAnimating());
  // Five times the whole duration, so a step or an end left scheduled would have come due by now.
  advance(std::chrono::seconds(1));
  EXPECT_DOUBLE_EQ(animation->currentProgress(), reached);
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(orivane->window()->isVisible());
}

}  // namespace
}  // namespace app::screen_manager_ui::testing
