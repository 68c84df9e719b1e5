// QXReverseWindowMinimizeAnimation: the reverse window shrinks back onto a frame the caller gives
// (the region's toolbar). 0.25 s. GUI thread only.
#pragma once

#include "app/libs/ScreenManagerUI/Animations/qx_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_animation_references.h"

namespace app::screen_manager_ui {

class QXReverseWindowMinimizeAnimation final : public QXAnimation {
 public:
  static constexpr double kDuration = 0.25;
  QXReverseWindowMinimizeAnimation();

  void setReverseWindowController(QXWeakReverseWindowController controller) { reverse_ = std::move(controller); }
  // Global bottom-left.
  framework::foundation::CGRect destinationFrame() const { return destination_; }
  void setDestinationFrame(framework::foundation::CGRect frame) { destination_ = frame; }
  framework::foundation::CGRect sourceFrame() const { return source_; }

  void startAnimation() override;
  void setCurrentProgress(double t) override;

 private:
  QXWeakReverseWindowController reverse_;
  framework::foundation::CGRect destination_;
  framework::foundation::CGRect source_;
};

}  // namespace app::screen_manager_ui
