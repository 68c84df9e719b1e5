// QXFrameAnimation: a timed run on the main thread that hands each step its progress (the elapsed
// fraction of the duration, 0 … 1, the last step exactly 1). Steps fall 60 times a second as main
// queue delays. A blocking run turns a nested main-queue loop inside startAnimation until its last
// step; a non-blocking one returns at once. A run keeps a shared owner alive until it ends; one
// whose owner goes away before takes no more steps. The curve is kept and answered by
// currentValue, which the region's animations do not read. GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/Foundation/geometry.h"
#include "platform/dispatch/cancellable.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"

namespace app::screen_manager_ui {

enum class QXAnimationBlockingMode { Blocking, NonBlocking };
enum class QXAnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// What the runs are driven by: the main queue and its clock, the Shift key and the nested loop of
// a blocking run. An empty member takes the program's own (the installed main queue, the steady
// clock, Qt's keyboard state, Qt's event loop); tests install a manual queue on a virtual clock,
// a fake Shift and a loop that advances that clock.
struct QXAnimationEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> queue;
  std::shared_ptr<platform::dispatch::DispatchClock> clock;
  std::function<bool()> shiftHeld;
  // Turns the main queue until `finished` answers true.
  std::function<void(const std::function<bool()>& finished)> runNestedLoop;
};

// Replaces the whole environment; an empty one restores the program's own.
void QXInstallAnimationEnvironment(QXAnimationEnvironment environment);
// Whether the Shift key is held now, by the installed seam.
bool QXAnimationShiftHeld();

class QXFrameAnimation : public std::enable_shared_from_this<QXFrameAnimation> {
 public:
  static constexpr double kFrameRate = 60;

  QXFrameAnimation();
  virtual ~QXFrameAnimation();
  QXFrameAnimation(const QXFrameAnimation&) = delete;
  QXFrameAnimation& operator=(const QXFrameAnimation&) = delete;

  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  QXAnimationBlockingMode animationBlockingMode() const { return blockingMode_; }
  void setAnimationBlockingMode(QXAnimationBlockingMode mode) { blockingMode_ = mode; }
  QXAnimationCurve animationCurve() const { return curve_; }
  void setAnimationCurve(QXAnimationCurve curve) { curve_ = curve; }

  // A second start while running does nothing.
  virtual void startAnimation();
  // Ends the run where it is, without a last step.
  virtual void stopAnimation();
  bool isAnimating() const { return running_; }

  double currentProgress() const { return progress_; }
  // One step; a subclass calls this at the point it needs.
  virtual void setCurrentProgress(double t);
  // The progress through the curve.
  double currentValue() const;

 protected:
  // Runs `task` on a later main-queue turn; in a blocking run, once startAnimation has returned.
  // The animation is kept until then when a shared pointer owns it, else dropped if gone by then.
  void performOnLaterTurn(std::function<void()> task);

 private:
  void scheduleStep();
  void step();
  void finish();

  double duration_ = 0.5;
  QXAnimationBlockingMode blockingMode_ = QXAnimationBlockingMode::Blocking;
  QXAnimationCurve curve_ = QXAnimationCurve::EaseInOut;
  double progress_ = 0;
  bool running_ = false;
  bool inNestedLoop_ = false;
  platform::dispatch::Instant startedAt_{};
  platform::dispatch::Cancellable nextStep_;
  std::shared_ptr<QXFrameAnimation> keepAlive_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<std::function<void()>> afterNestedLoop_;
};

// The interpolation of every region animation: start × (1 − t) + end × t on each component.
double QXInterpolate(double start, double end, double t);
framework::foundation::CGRect QXInterpolateRect(const framework::foundation::CGRect& start,
                                                const framework::foundation::CGRect& end, double t);

}  // namespace app::screen_manager_ui
