// Timers scheduled on another thread's queue: scheduledTimerOnQueue builds the timer's description
// and has a QXTimerThreadHelper create the timer on the given serial queue, waiting until it is
// scheduled there, so that the timer fires on that queue's thread. Missing arguments are logged as
// assertion failures. The queue keeps a timer until it is invalidated (a one-shot one until it has
// fired), and the timer keeps its target as long; invalidating is safe from any thread.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/cancellable.h"
#include "platform/dispatch/serial_queue.h"

namespace framework::foundation {

class QXTimer;
using QXTimerSelector = std::function<void(QXTimer& timer)>;

class QXTimer : public std::enable_shared_from_this<QXTimer> {
 public:
  QXTimer(double interval, std::shared_ptr<void> target, QXTimerSelector selector, std::optional<std::any> userInfo,
          bool repeats);

  double timeInterval() const { return interval_; }
  bool repeats() const { return repeats_; }
  const std::optional<std::any>& userInfo() const { return userInfo_; }
  bool isValid() const;
  void invalidate();
  // Calls the selector; a one-shot timer is invalid afterwards.
  void fire();

  // Set once scheduled.
  void setRegistration(platform::dispatch::TimerRegistration registration);

 private:
  const double interval_;
  const bool repeats_;
  const std::optional<std::any> userInfo_;
  const QXTimerSelector selector_;
  mutable std::mutex lock_;
  std::shared_ptr<void> target_;
  bool valid_ = true;
  platform::dispatch::TimerRegistration registration_;
};

// What a timer is made from: "QXTimeIntervalKey", "QXTargetKey", "QXSelectorKey", "QXUserInfoKey"
// (present only when given), "QXRepeatsKey".
struct QXTimerDescription {
  double timeInterval = 0.0;
  std::shared_ptr<void> target;
  QXTimerSelector selector;
  std::optional<std::any> userInfo;
  bool repeats = false;
};

class QXTimerThreadHelper {
 public:
  // Schedules the described timer on the queue of the calling thread, `queue`, and keeps it.
  void create(const QXTimerDescription& description, platform::dispatch::SerialQueue& queue);
  const std::shared_ptr<QXTimer>& timer() const { return timer_; }

 private:
  std::shared_ptr<QXTimer> timer_;
};

// The timer, scheduled on `queue`'s thread; none without a queue. Blocks until the queue has
// scheduled it, so it must not be called on that queue's own thread.
std::shared_ptr<QXTimer> scheduledTimerOnQueue(double seconds, std::shared_ptr<void> target, QXTimerSelector selector,
                                               std::optional<std::any> userInfo, bool repeats,
                                               platform::dispatch::SerialQueue* queue, QXLogSink sink = {});

}  // namespace framework::foundation
