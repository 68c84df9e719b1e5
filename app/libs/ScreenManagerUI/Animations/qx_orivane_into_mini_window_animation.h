// QXOrivaneIntoMiniWindowAnimation: on deactivation the region's frame shrinks onto the mini
// window's miniature while the mask fades and the panel appears (0.4 s); without a mini window the
// frame stays in place and only the mask fades (0.2 s); 4 s with Shift held. Non-blocking: it
// returns at once, and at the step of progress exactly 1 the region closes and the completion runs
// in that same step. stopAnimation ends it without closing the region or running the completion.
// GUI thread only.
#pragma once

#include <functional>

#include "app/libs/ScreenManagerUI/Animations/qx_animation_references.h"
#include "app/libs/ScreenManagerUI/Animations/qx_frame_animation.h"

namespace app::screen_manager_ui {

class QXOrivaneIntoMiniWindowAnimation final : public QXFrameAnimation {
 public:
  static constexpr double kDurationWithMiniWindow = 0.4;
  static constexpr double kDurationWithoutMiniWindow = 0.2;
  QXOrivaneIntoMiniWindowAnimation();

  void setOrivane(QXWeakOrivane orivane) { orivane_ = std::move(orivane); }
  void setMiniWindowController(QXWeakMiniWindowController controller) { mini_ = std::move(controller); }
  const std::function<void()>& completionBlock() const { return completionBlock_; }
  void setCompletionBlock(std::function<void()> block) { completionBlock_ = std::move(block); }

  // Selection frame view coordinates.
  framework::foundation::CGRect startFrame() const { return start_; }
  framework::foundation::CGRect endFrame() const { return end_; }
  framework::foundation::CGRect currentFrame() const { return current_; }

  void startAnimation() override;
  void setCurrentProgress(double p) override;
  void stopAnimation() override;
  // The reverse direction (the frame grows out of the miniature); nothing starts it.
  void animateInSetCurrentProgress(double p);

 private:
  void animateSetCurrentProgress(double p);
  void minimizeSetCurrentProgress(double p);

  QXWeakOrivane orivane_;
  QXWeakMiniWindowController mini_;
  std::function<void()> completionBlock_;
  framework::foundation::CGRect start_;
  framework::foundation::CGRect end_;
  framework::foundation::CGRect current_;
};

}  // namespace app::screen_manager_ui
