// QXOrivaneIntoReverseWindowAnimation: the region's toolbar becomes the reverse window's title band.
// The selection frame shrinks from its bottom edge to the toolbar's height while the region and
// the placeholders on a screen fade out and the reverse window appears over the toolbar; at the
// end the region closes, the reverse window takes the keyboard and those placeholders close.
// 0.33 s. GUI thread only.
#pragma once

#include "app/libs/ScreenManagerUI/Animations/qx_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_animation_references.h"

namespace app::screen_manager_ui {

class QXOrivaneIntoReverseWindowAnimation final : public QXAnimation {
 public:
  static constexpr double kDuration = 0.33;
  QXOrivaneIntoReverseWindowAnimation();

  void setOrivane(QXWeakOrivane orivane) { orivane_ = std::move(orivane); }
  void setReverseWindowController(QXWeakReverseWindowController controller) { reverse_ = std::move(controller); }
  void setPlaceholders(QXWeakPlaceholders placeholders) { placeholders_ = std::move(placeholders); }

  // Selection frame view coordinates, captured by startAnimation.
  framework::foundation::CGRect sourceSelectionFrame() const { return source_; }
  framework::foundation::CGRect destinationSelectionFrame() const { return destination_; }

  void startAnimation() override;
  void setCurrentProgress(double t) override;

 protected:
  void theEnd() override;

 private:
  QXWeakOrivane orivane_;
  QXWeakReverseWindowController reverse_;
  QXWeakPlaceholders placeholders_;
  framework::foundation::CGRect source_;
  framework::foundation::CGRect destination_;
};

}  // namespace app::screen_manager_ui
