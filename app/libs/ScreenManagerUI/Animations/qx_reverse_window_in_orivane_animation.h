// QXReverseWindowInOrivaneAnimation: a cross-fade from the reverse window back to the region and
// the placeholders on a screen; at the end the region takes the keyboard and the reverse window
// closes. 0.25 s. GUI thread only.
#pragma once

#include "app/libs/ScreenManagerUI/Animations/qx_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_animation_references.h"

namespace app::screen_manager_ui {

class QXReverseWindowInOrivaneAnimation final : public QXAnimation {
 public:
  static constexpr double kDuration = 0.25;
  QXReverseWindowInOrivaneAnimation();

  void setOrivane(QXWeakOrivane orivane) { orivane_ = std::move(orivane); }
  void setReverseWindowController(QXWeakReverseWindowController controller) { reverse_ = std::move(controller); }
  void setPlaceholders(QXWeakPlaceholders placeholders) { placeholders_ = std::move(placeholders); }

  void startAnimation() override;
  void setCurrentProgress(double t) override;

 protected:
  void theEnd() override;

 private:
  QXWeakOrivane orivane_;
  QXWeakReverseWindowController reverse_;
  QXWeakPlaceholders placeholders_;
};

}  // namespace app::screen_manager_ui
