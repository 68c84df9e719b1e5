#include "app/libs/ScreenManagerUI/Animations/qx_frame_animation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace app::screen_manager_ui {
namespace {

QXAnimationEnvironment& environment() {
  static QXAnimationEnvironment installed;
  return installed;
}

std::shared_ptr<platform::dispatch::MainQueue> animationQueue() {
  if (const auto& queue = environment().queue) return queue;
  return platform::dispatch::main_queue();
}

std::shared_ptr<platform::dispatch::DispatchClock> animationClock() {
  if (const auto& clock = environment().clock) return clock;
  return platform::dispatch::system_dispatch_clock();
}

void runNestedLoop(const std::function<bool()>& finished) {
  if (const auto& loop = environment().runNestedLoop) return loop(finished);
  // Modal as the region's runs are: the person's input waits until the run ends.
  while (!finished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
}

constexpr auto kStepInterval = std::chrono::duration_cast<platform::dispatch::Duration>(
    std::chrono::duration<double>(1.0 / QXFrameAnimation::kFrameRate));
constexpr double kEndTolerance = 1e-6;

}  // namespace

void QXInstallAnimationEnvironment(QXAnimationEnvironment installed) { environment() = std::move(installed); }

bool QXAnimationShiftHeld() {
  if (const auto& shift = environment().shiftHeld) return shift();
  return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

double QXInterpolate(double start, double end, double t) { return start * (1 - t) + end * t; }

framework::foundation::CGRect QXInterpolateRect(const framework::foundation::CGRect& start,
                                                const framework::foundation::CGRect& end, double t) {
  return {{QXInterpolate(start.origin.x, end.origin.x, t), QXInterpolate(start.origin.y, end.origin.y, t)},
          {QXInterpolate(start.size.width, end.size.width, t), QXInterpolate(start.size.height, end.size.height, t)}};
}

QXFrameAnimation::QXFrameAnimation() = default;

QXFrameAnimation::~QXFrameAnimation() { nextStep_.cancel(); }

void QXFrameAnimation::startAnimation() {
  if (running_) return;
  running_ = true;
  progress_ = 0;
  keepAlive_ = weak_from_this().lock();
  // A blocking run may end (and let go of its owner) inside the nested loop below.
  const auto self = keepAlive_;
  startedAt_ = animationClock()->now();
  scheduleStep();
  if (blockingMode_ != QXAnimationBlockingMode::Blocking) return;
  inNestedLoop_ = true;
  const std::weak_ptr<bool> alive = alive_;
  runNestedLoop([this, alive] { return !alive.lock() || !running_; });
  if (!alive.lock()) return;
  inNestedLoop_ = false;
  for (auto& task : std::exchange(afterNestedLoop_, {})) performOnLaterTurn(std::move(task));
}

void QXFrameAnimation::stopAnimation() {
  if (!running_) return;
  finish();
}

void QXFrameAnimation::setCurrentProgress(double t) { progress_ = std::clamp(t, 0.0, 1.0); }

double QXFrameAnimation::currentValue() const {
  const double t = progress_;
  switch (curve_) {
    case QXAnimationCurve::Linear:
      return t;
    case QXAnimationCurve::EaseIn:
      return 1 - std::cos(t * std::numbers::pi / 2);
    case QXAnimationCurve::EaseOut:
      return std::sin(t * std::numbers::pi / 2);
    case QXAnimationCurve::EaseInOut:
      break;
  }
  return (1 - std::cos(t * std::numbers::pi)) / 2;
}

void QXFrameAnimation::performOnLaterTurn(std::function<void()> task) {
  if (inNestedLoop_) {
    afterNestedLoop_.push_back(std::move(task));
    return;
  }
  // Held until then, as the run that scheduled it has let go of its owner.
  animationQueue()->post([self = weak_from_this().lock(), alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
    if (alive.lock()) task();
  });
}

void QXFrameAnimation::scheduleStep() {
  nextStep_ = animationQueue()->postAfter(kStepInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) step();
  });
}

void QXFrameAnimation::step() {
  if (!running_) return;
  const std::chrono::duration<double> elapsed = animationClock()->now() - startedAt_;
  // A 60th of a second is no whole number of clock ticks; the step due at the end counts as the end.
  const double t = elapsed.count() >= duration_ - kEndTolerance ? 1.0 : elapsed.count() / duration_;
  if (t < 1.0) scheduleStep();
  // The step may end the run or drop the last owner but this one.
  const auto self = keepAlive_;
  setCurrentProgress(t);
  if (t >= 1.0 && running_) finish();
}

void QXFrameAnimation::finish() {
  running_ = false;
  nextStep_.cancel();
  keepAlive_.reset();
}

}  // namespace app::screen_manager_ui
