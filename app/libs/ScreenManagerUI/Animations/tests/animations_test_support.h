// Shared by the animation tests: the test program's manual main queue drives every run, a
// blocking run's nested loop moves its virtual clock a millisecond at a time, and the Shift key is
// one the test holds. A region controller with a 400 × 600 selection, a reverse window and two
// placeholders (one on the main screen, one without a screen) are made fresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "app/libs/ScreenManagerUI/Animations/qx_animation_references.h"
#include "app/libs/ScreenManagerUI/Animations/qx_frame_animation.h"
#include "app/libs/ScreenManagerUI/Orivane/tests/widgets_test_support.h"

namespace app::screen_manager_ui::testing {

inline constexpr framework::foundation::CGRect kAnimationsSelection{{100, 0}, {400, 600}};

class AnimationsTest : public ::testing::Test {
 public:
  AnimationsTest();
  ~AnimationsTest() override;

  platform::dispatch::Instant now() const;
  double secondsSince(platform::dispatch::Instant start) const;
  // Moves the virtual clock a millisecond at a time until `done` holds; false after 10 s.
  bool advanceUntil(const std::function<bool()>& done);
  void advance(std::chrono::milliseconds step);
  void drain();

  bool shiftHeld = false;
  // Called once, at the first turn of the next blocking run's nested loop.
  std::function<void()> duringNestedLoop;

  std::shared_ptr<QXOrivaneController> orivane;
  std::shared_ptr<QXReverseWindowController> reverse;
  std::shared_ptr<QXOrivanePlaceholder> screenPlaceholder;
  std::shared_ptr<QXOrivanePlaceholder> screenlessPlaceholder;
  QXWeakPlaceholders placeholders() const;
};

}  // namespace app::screen_manager_ui::testing
