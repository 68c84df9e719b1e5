// The tasks of one queue ordered by due instant, then by the order they were added: tasks posted
// "now" on a monotonic clock therefore run in posting order. Not thread-safe; each queue guards
// its own. Only this package's queues use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/dispatch/cancellable.h"
#include "platform/dispatch/clock.h"

namespace platform::dispatch::internal {

using Task = std::function<void()>;

class Schedule {
 public:
  // `repeat` zero: once; otherwise again every `repeat` after each run. `cancelled` is the flag a
  // handle made beforehand cancels by; none makes a new one.
  Cancellable add(Instant due, Task task, Duration repeat = Duration::zero(),
                  std::shared_ptr<std::atomic<bool>> cancelled = nullptr);
  // The earliest due instant, cancelled entries included.
  std::optional<Instant> nextDue() const;
  // The earliest entry due at `now` that is not cancelled, or none. A repeating entry is put back
  // one interval after its due instant, or one interval after `now` when that has passed too, so
  // missed runs do not pile up.
  std::shared_ptr<Task> takeDue(Instant now);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::shared_ptr<Task> task;
    std::shared_ptr<std::atomic<bool>> cancelled;
    Duration repeat;
  };

  std::map<std::pair<Instant, std::uint64_t>, Entry> entries_;
  std::uint64_t next_ = 0;
};

}  // namespace platform::dispatch::internal
