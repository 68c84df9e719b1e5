/*
 * Gives queues the time they schedule by, read from the steady clock or from a stored instant
 * moved by hand. A move sets that instant under one lock, releases it, then calls the watchers, so
 * a watcher that reads the clock sees the new time. Registrations have a lock of their own.
 */
#include "platform/dispatch/clock.h"

#include <vector>

namespace platform::dispatch {
namespace {

class SteadyDispatchClock final : public DispatchClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  bool realTime() const override { return true; }
  ClockWatch watch(std::function<void()>) override { return {}; }
};

}  // namespace

std::shared_ptr<DispatchClock> system_dispatch_clock() {
  static const std::shared_ptr<DispatchClock> clock = std::make_shared<SteadyDispatchClock>();
  return clock;
}

ManualDispatchClock::ManualDispatchClock(Instant start) : now_(start) {}

Instant ManualDispatchClock::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

ClockWatch ManualDispatchClock::watch(std::function<void()> moved) {
  std::uint64_t id = 0;
  {
    std::lock_guard guard(watchers_->lock);
    id = watchers_->next++;
    watchers_->callbacks.emplace(id, std::make_shared<std::function<void()>>(std::move(moved)));
  }
  std::weak_ptr<Watchers> weak = watchers_;
  // A shared_ptr runs its deleter even for a null pointer, so dropping the last copy of the watch
  // erases the entry. When the clock has gone first, the weak lock fails and nothing is left to
  // do.
  return ClockWatch(std::shared_ptr<void>(nullptr, [weak, id](void*) {
    if (auto watchers = weak.lock()) {
      std::lock_guard guard(watchers->lock);
      watchers->callbacks.erase(id);
    }
  }));
}

void ManualDispatchClock::advance(Duration step) {
  if (step < Duration::zero()) return;
  {
    std::lock_guard guard(lock_);
    now_ += step;
  }
  notify();
}

void ManualDispatchClock::advanceTo(Instant when) {
  {
    std::lock_guard guard(lock_);
    if (when <= now_) return;
    now_ = when;
  }
  notify();
}

void ManualDispatchClock::notify() {
  std::vector<std::shared_ptr<std::function<void()>>> callbacks;
  {
    std::lock_guard guard(watchers_->lock);
    // Shared ownership keeps a callback alive through its call even if its watch ends meanwhile.
    for (const auto& [id, callback] : watchers_->callbacks) callbacks.push_back(callback);
  }
  // Outside the lock, so that a watcher may start or end watches.
  for (const auto& callback : callbacks) (*callback)();
}

}  // namespace platform::dispatch
