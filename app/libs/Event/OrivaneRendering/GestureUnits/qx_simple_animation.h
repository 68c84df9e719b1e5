// A timed animation on the main queue: from its start, a repeating timer at the frame rate sets the
// progress (elapsed time over the duration) until the duration has passed; the delegate may veto
// the start and hears of a stop and of the end. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_main_queue_timer.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::event_rendering {

class QXSimpleAnimation;

class QXSimpleAnimationDelegate {
 public:
  virtual ~QXSimpleAnimationDelegate() = default;
  virtual bool animationShouldStart(QXSimpleAnimation&) { return true; }
  virtual void animationDidStop(QXSimpleAnimation&) {}
  virtual void animationDidEnd(QXSimpleAnimation&) {}
};

class QXSimpleAnimation {
 public:
  QXSimpleAnimation(std::shared_ptr<platform::dispatch::MainQueue> queue,
                    std::shared_ptr<platform::dispatch::DispatchClock> clock, framework::foundation::QXLogSink sink = {});
  virtual ~QXSimpleAnimation() = default;

  void startAnimation();
  void stopAnimation();

  bool isAnimating() const { return animating_; }
  float frameRate() const { return frameRate_; }
  void setFrameRate(float rate) { frameRate_ = rate; }
  float currentProgress() const { return currentProgress_; }
  virtual void setCurrentProgress(float progress) { currentProgress_ = progress; }
  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  // Not retained.
  QXSimpleAnimationDelegate* delegate() const { return delegate_; }
  void setDelegate(QXSimpleAnimationDelegate* delegate) { delegate_ = delegate; }

 protected:
  framework::foundation::QXLogWriter log_;

 private:
  void _startTimer(double interval);
  void _cancelTimer();
  void _timerFired(std::uint64_t run, platform::dispatch::Instant fireDate);

  std::shared_ptr<platform::dispatch::MainQueue> queue_;
  std::shared_ptr<platform::dispatch::DispatchClock> clock_;
  bool animating_ = false;
  float frameRate_ = 0;
  float currentProgress_ = 0;
  QXSimpleAnimationDelegate* delegate_ = nullptr;
  double duration_ = 0;
  platform::dispatch::Instant startDate_{};
  std::unique_ptr<QXMainQueueTimer> timer_;
  std::uint64_t timerRun_ = 0;
};

}  // namespace app::event_rendering
