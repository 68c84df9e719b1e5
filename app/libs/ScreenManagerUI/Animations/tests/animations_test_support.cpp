/*
 * Builds the shared state of an animation test and steps its virtual time. The constructor
 * installs an environment whose queue, clock, Shift state and nested loop lead back to the
 * fixture, then makes the windows that runs act on. A blocking run spins in the nested loop, which
 * advances the same queue the tests advance by hand, so both kinds of run measure time on one
 * clock. The destructor drains the queue before it replaces the environment.
 */
#include "app/libs/ScreenManagerUI/Animations/tests/animations_test_support.h"

namespace app::screen_manager_ui::testing {

AnimationsTest::AnimationsTest() {
  const auto queue = mainQueue();
  QXInstallAnimationEnvironment({.queue = queue,
                                 .clock = queue->clock(),
                                 .shiftHeld = [this] { return shiftHeld; },
                                 .runNestedLoop =
                                     [this, queue](const std::function<bool()>& finished) {
                                       // The hook is moved out before it is called, so a blocking
                                       // run started from inside it finds the member empty and
                                       // does not call it again.
                                       if (auto hook = std::exchange(duringNestedLoop, {})) hook();
                                       while (!finished()) queue->advance(std::chrono::milliseconds(1));
                                     }});
  orivane = std::make_shared<QXOrivaneController>();
  orivane->showWindow();
  orivane->setSelectionFrame(kAnimationsSelection);
  reverse = std::make_shared<QXReverseWindowController>();
  // The offscreen platform has no X screens; a screen value of our own stands in.
  platform::coregraphics::NSScreen screen;
  screen.displayID = 7;
  screen.frame = {0, 0, 800, 600};
  screen.bounds = screen.frame;
  screenPlaceholder = std::make_shared<QXOrivanePlaceholder>(screen);
  screenPlaceholder->showWindow();
  screenlessPlaceholder = std::make_shared<QXOrivanePlaceholder>(QXScreenWindowController::Screen{});
  screenlessPlaceholder->window()->show();
}

AnimationsTest::~AnimationsTest() {
  // Queued work runs while the fixture still exists; the installed callbacks capture `this` and
  // must not be reached after destruction.
  drain();
  QXInstallAnimationEnvironment({});
}

platform::dispatch::Instant AnimationsTest::now() const { return mainQueue()->clock()->now(); }

double AnimationsTest::secondsSince(platform::dispatch::Instant start) const {
  return std::chrono::duration<double>(now() - start).count();
}

bool AnimationsTest::advanceUntil(const std::function<bool()>& done) {
  // The condition is tested before each step, so one that already holds costs no virtual time.
  for (int ms = 0; ms < 10000 && !done(); ++ms) mainQueue()->advance(std::chrono::milliseconds(1));
  return done();
}

void AnimationsTest::advance(std::chrono::milliseconds step) { mainQueue()->advance(step); }

void AnimationsTest::drain() { mainQueue()->drain(); }

QXWeakPlaceholders AnimationsTest::placeholders() const {
  return QXWeakPlaceholdersOf({screenPlaceholder, screenlessPlaceholder});
}

}  // namespace app::screen_manager_ui::testing
