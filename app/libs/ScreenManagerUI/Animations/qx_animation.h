// QXAnimation: the base of the reverse-window animations. A blocking run of 0.5 s unless a
// subclass sets its own duration, stretched to 4 s when Shift is held as it starts. Its end
// (theEnd, which runs the completion) comes on a later main-queue turn after the step of progress
// exactly 1, so a completion set right after startAnimation still runs. GUI thread only.
#pragma once

#include <functional>

#include "app/libs/ScreenManagerUI/Animations/qx_frame_animation.h"

namespace app::screen_manager_ui {

// The duration of every region animation started with Shift held.
inline constexpr double kQXShiftAnimationDuration = 4;

class QXAnimation : public QXFrameAnimation {
 public:
  QXAnimation();

  const std::function<void()>& completionBlock() const { return completionBlock_; }
  void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }

  void startAnimation() override;
  void setCurrentProgress(double t) override;

 protected:
  // Runs the completion when there is one; subclasses do their own end first, then call this.
  virtual void theEnd();

 private:
  std::function<void()> completionBlock_;
};

}  // namespace app::screen_manager_ui
