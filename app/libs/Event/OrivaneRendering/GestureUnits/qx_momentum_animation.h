// The momentum tail of a pan: from an initial velocity v the offset follows −v·τ·e^(−t/τ), and each
// frame reports the change since the last one in whole pixels, fractions carried, so a whole run
// adds up to about v·τ·(1 − e^(−duration/τ)). It lasts τ·ln(2s/60) for the speed s when that is
// above 0.05 s (until the speed has decayed to 30 points a second), else it does not run. Main thread.
#pragma once

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_simple_animation.h"
#include "framework/Foundation/geometry.h"

namespace app::event_rendering {

class QXMomentumAnimation;

class QXMomentumAnimationDelegate : public QXSimpleAnimationDelegate {
 public:
  virtual void animationDidScrollBy(QXMomentumAnimation&, framework::foundation::CGPoint step) = 0;
};

// 0.325 as a single-precision value.
inline constexpr double kQXMomentumDecayTimeConstant = static_cast<double>(0.325f);

class QXMomentumAnimation final : public QXSimpleAnimation {
 public:
  using QXSimpleAnimation::QXSimpleAnimation;

  // Stops a running tail first (its delegate hears of the stop), then sets the duration and the start.
  void resetWithVelocity(framework::foundation::CGPoint velocity);
  void setCurrentProgress(float progress) override;

  double decayTimeConstant() const { return decayTimeConstant_; }
  framework::foundation::CGPoint initialVelocity() const { return initialVelocity_; }
  void setMomentumDelegate(QXMomentumAnimationDelegate* delegate) {
    momentumDelegate_ = delegate;
    setDelegate(delegate);
  }

 private:
  framework::foundation::CGPoint initialVelocity_{};
  framework::foundation::CGPoint previousOffset_{};
  double decayTimeConstant_ = kQXMomentumDecayTimeConstant;
  QXMomentumAnimationDelegate* momentumDelegate_ = nullptr;
};

}  // namespace app::event_rendering
