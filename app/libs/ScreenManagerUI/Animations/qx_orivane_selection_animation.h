// QXOrivaneSelectionAnimation: the displayed selection frame glides to a new frame on the same
// screen in 0.2 s (4 s with Shift held); the stored frame is left to the completion. Non-blocking;
// the completion runs in the step of progress exactly 1. GUI thread only.
#pragma once

#include <functional>

#include "app/libs/ScreenManagerUI/Animations/qx_animation_references.h"
#include "app/libs/ScreenManagerUI/Animations/qx_frame_animation.h"

namespace app::screen_manager_ui {

class QXOrivaneSelectionAnimation final : public QXFrameAnimation {
 public:
  static constexpr double kDuration = 0.2;
  QXOrivaneSelectionAnimation();

  void setOrivane(QXWeakOrivane orivane) { orivane_ = std::move(orivane); }
  // Selection frame view coordinates.
  framework::foundation::CGRect destinationFrame() const { return destination_; }
  void setDestinationFrame(framework::foundation::CGRect frame) { destination_ = frame; }
  const std::function<void()>& completionBlock() const { return completionBlock_; }
  void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }

  framework::foundation::CGRect startFrame() const { return start_; }
  framework::foundation::CGRect currentFrame() const { return current_; }

  void startAnimation() override;
  void setCurrentProgress(double t) override;

 private:
  void theEnd();

  QXWeakOrivane orivane_;
  framework::foundation::CGRect destination_;
  std::function<void()> completionBlock_;
  framework::foundation::CGRect start_;
  framework::foundation::CGRect current_;
};

}  // namespace app::screen_manager_ui
