// QXReverseWindowExpandAnimation: the reverse window grows to the hosted screen's size plus its
// 38-point title band, keeping its top edge and its centre, with the hosted view kept centred.
// 0.25 s. GUI thread only.
#pragma once

#include "app/libs/ScreenManagerUI/Animations/qx_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_animation_references.h"

namespace app::screen_manager_ui {

class QXReverseWindowExpandAnimation final : public QXAnimation {
 public:
  static constexpr double kDuration = 0.25;
  QXReverseWindowExpandAnimation();

  void setReverseWindowController(QXWeakReverseWindowController controller) { reverse_ = std::move(controller); }
  framework::foundation::CGSize contentSize() const { return contentSize_; }
  void setContentSize(framework::foundation::CGSize size) { contentSize_ = size; }

  // Window frames (global bottom-left), captured by startAnimation.
  framework::foundation::CGRect sourceFrame() const { return source_; }
  framework::foundation::CGRect destinationFrame() const { return destination_; }

  void startAnimation() override;
  void setCurrentProgress(double t) override;

 private:
  QXWeakReverseWindowController reverse_;
  framework::foundation::CGSize contentSize_;
  framework::foundation::CGRect source_;
  framework::foundation::CGRect destination_;
};

}  // namespace app::screen_manager_ui
