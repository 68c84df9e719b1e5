// Handles on delayed tasks and timers. A Cancellable only cancels when told; a TimerRegistration
// cancels its timer when released, so a repeating timer never outlives its owner. Cancelling
// from any thread is safe; a task that has already started runs to its end.
#pragma once

#include <atomic>
#include <memory>

namespace platform::dispatch {

class Cancellable {
 public:
  Cancellable() = default;  // cancels nothing
  explicit Cancellable(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}

  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }
  bool isCancelled() const { return cancelled_ && cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class TimerRegistration {
 public:
  TimerRegistration() = default;
  explicit TimerRegistration(Cancellable timer) : timer_(std::move(timer)) {}
  TimerRegistration(TimerRegistration&& other) noexcept : timer_(std::move(other.timer_)) { other.timer_ = {}; }
  TimerRegistration& operator=(TimerRegistration&& other) noexcept {
    if (this != &other) {
      timer_.cancel();
      timer_ = std::move(other.timer_);
      other.timer_ = {};
    }
    return *this;
  }
  TimerRegistration(const TimerRegistration&) = delete;
  TimerRegistration& operator=(const TimerRegistration&) = delete;
  ~TimerRegistration() { timer_.cancel(); }

  void cancel() const { timer_.cancel(); }

 private:
  Cancellable timer_;
};

}  // namespace platform::dispatch
