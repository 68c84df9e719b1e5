/*
 * Books time in whole minutes by having a main-queue timer re-arm itself. Both factories build the
 * object first and start the timer second. From then on startTickTimer() queues tick(), and tick()
 * calls startTickTimer() again, so the chain lasts as long as somebody owns the object. The
 * connected flag is only sampled when a tick runs, so a link that came up one second before it is
 * credited with the full minute.
 */
#include "framework/Foundation/qx_connectivity_timekeeper.h"

#include <fmt/format.h>

#include <chrono>

namespace framework::foundation {

namespace {
constexpr auto kTickInterval = std::chrono::seconds(60);
}

std::shared_ptr<QXConnectivityTimekeeper> QXConnectivityTimekeeper::sharedTimekeeper() {
  static const auto shared = [] {
    // The object must already be owned by a shared_ptr when the timer starts, because
    // weak_from_this() yields an empty pointer before that and the tick would then do nothing.
    std::shared_ptr<QXConnectivityTimekeeper> timekeeper(
        new QXConnectivityTimekeeper(platform::dispatch::main_queue(), platform::foundation::standardUserDefaults(), {}));
    timekeeper->startTickTimerOnMainQueue();
    return timekeeper;
  }();
  return shared;
}

std::shared_ptr<QXConnectivityTimekeeper> QXConnectivityTimekeeper::create(
    std::shared_ptr<platform::dispatch::MainQueue> mainQueue,
    std::shared_ptr<platform::foundation::UserDefaults> defaults, QXLogSink sink) {
  std::shared_ptr<QXConnectivityTimekeeper> timekeeper(
      new QXConnectivityTimekeeper(std::move(mainQueue), std::move(defaults), std::move(sink)));
  timekeeper->startTickTimer();
  return timekeeper;
}

QXConnectivityTimekeeper::QXConnectivityTimekeeper(std::shared_ptr<platform::dispatch::MainQueue> mainQueue,
                                                   std::shared_ptr<platform::foundation::UserDefaults> defaults,
                                                   QXLogSink sink)
    : mainQueue_(std::move(mainQueue)), defaults_(std::move(defaults)), log_(std::move(sink)) {}

QXConnectivityTimekeeper::~QXConnectivityTimekeeper() {
  if (tickTimer_) tickTimer_->cancel();
}

double QXConnectivityTimekeeper::totalConnectedTime() const {
  return defaults_->doubleForKey(kQXConnectivityConnectedTimeKey);
}
double QXConnectivityTimekeeper::totalIdleTime() const { return defaults_->doubleForKey(kQXConnectivityIdleTimeKey); }
void QXConnectivityTimekeeper::setTotalConnectedTime(double minutes) {
  defaults_->setDouble(minutes, kQXConnectivityConnectedTimeKey);
}
void QXConnectivityTimekeeper::setTotalIdleTime(double minutes) {
  defaults_->setDouble(minutes, kQXConnectivityIdleTimeKey);
}

void QXConnectivityTimekeeper::startTickTimer() {
  if (!mainQueue_->isMainThread()) log_.assertion("[NSThread isMainThread]", "expected on mainThread");
  // A second start while a timer is pending is ignored, so there are never two chains counting the
  // same minute.
  if (tickTimer_) return;
  // The queue holds the timekeeper weakly, so a released one stops ticking.
  tickTimer_ = mainQueue_->postAfter(kTickInterval, [weak = weak_from_this()] {
    if (auto strong = weak.lock()) strong->tick();
  });
}

void QXConnectivityTimekeeper::startTickTimerOnMainQueue() {
  if (mainQueue_->isMainThread()) {
    startTickTimer();
    return;
  }
  // Captured weakly, so a start still waiting in the queue does not keep the timekeeper alive.
  mainQueue_->post([weak = weak_from_this()] {
    if (auto strong = weak.lock()) strong->startTickTimer();
  });
}

void QXConnectivityTimekeeper::tick() {
  log_.write(QXLogLevel::Info, fmt::format("TotalConnectedTime: {:f} - (TICK)", totalConnectedTime()));
  // The fired timer has to be cleared first: startTickTimer() returns early while tickTimer_ holds
  // a value, and counting would end after one tick. The total logged above does not yet include
  // this tick's minute.
  tickTimer_.reset();
  startTickTimer();
  if (connected_.load()) {
    setTotalConnectedTime(totalConnectedTime() + 1);
    sessionConnectedTime_ += 1;
  } else {
    setTotalIdleTime(totalIdleTime() + 1);
    sessionIdleTime_ += 1;
  }
}

}  // namespace framework::foundation
