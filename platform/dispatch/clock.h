// The time base of the dispatch queues' delayed tasks and timers: the steady clock, or a virtual
// clock that a test moves by hand. Every queue reads `now()` of the clock it was given; a waiter
// on a virtual clock sleeps until the clock tells it that time moved. Implementations are safe to
// use from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform::dispatch {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A watch on a clock's moves; ends when released. The callback may still be running on the
// moving thread while the release returns, so it must hold what it touches.
class ClockWatch {
 public:
  ClockWatch() = default;
  explicit ClockWatch(std::shared_ptr<void> token) : token_(std::move(token)) {}

 private:
  std::shared_ptr<void> token_;
};

class DispatchClock {
 public:
  virtual ~DispatchClock() = default;
  virtual Instant now() const = 0;
  // True when time passes by itself, so that a waiter may sleep until a due instant.
  virtual bool realTime() const = 0;
  // Calls `moved` on the moving thread each time a virtual clock is moved; the steady clock
  // never calls it.
  virtual ClockWatch watch(std::function<void()> moved) = 0;
};

// The steady clock. One shared instance.
std::shared_ptr<DispatchClock> system_dispatch_clock();

// A virtual clock that stands still until advanced.
class ManualDispatchClock final : public DispatchClock {
 public:
  explicit ManualDispatchClock(Instant start = Instant{});

  Instant now() const override;
  bool realTime() const override { return false; }
  ClockWatch watch(std::function<void()> moved) override;

  // Moves the time forward (a negative step does nothing) and tells every watcher.
  void advance(Duration step);
  // Moves the time to `when` when that is later than now, and tells every watcher.
  void advanceTo(Instant when);

 private:
  struct Watchers {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> callbacks;
    std::uint64_t next = 0;
  };

  void notify();

  mutable std::mutex lock_;
  Instant now_;
  std::shared_ptr<Watchers> watchers_ = std::make_shared<Watchers>();
};

}  // namespace platform::dispatch
