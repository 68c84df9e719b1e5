// The momentum driver behind the pan unit: starts a momentum tail for a final velocity and hands
// each of its scroll events (momentum phase 1 begin, 2 steps, 3 end; scroll phase 0) to the
// callback of that tail. `stop` always reports an end through the current callback and then drops
// it. The process has one (QXProcessGestureUnitEnvironment); tests make their own. Main thread.
#pragma once

#include <memory>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_momentum_animation.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_events.h"

namespace app::event_rendering {

class _QXTrackpadHelper final : public QXMomentumAnimationDelegate {
 public:
  _QXTrackpadHelper(std::shared_ptr<platform::dispatch::MainQueue> queue,
                    std::shared_ptr<platform::dispatch::DispatchClock> clock);

  // Display points per second; a frame rate of 0 runs at 60.
  void startWithVelocity(framework::foundation::CGPoint velocity, double frameRate, QXMomentumCallback callback);
  void stop();
  void sendMomentum(framework::foundation::CGPoint step, std::int64_t phase);

  QXMomentumAnimation& momentumTimer() { return momentumTimer_; }

  bool animationShouldStart(QXSimpleAnimation&) override;
  void animationDidScrollBy(QXMomentumAnimation&, framework::foundation::CGPoint step) override;
  void animationDidStop(QXSimpleAnimation&) override;
  void animationDidEnd(QXSimpleAnimation&) override;

 private:
  QXMomentumAnimation momentumTimer_;
  QXMomentumCallback callback_;
};

}  // namespace app::event_rendering
