/*
 * Keeps tasks in a map keyed by due instant and a running number, so the first entry is the next
 * to run and equal instants keep their adding order.
 */
#include "platform/dispatch/internal/schedule.h"

namespace platform::dispatch::internal {

Cancellable Schedule::add(Instant due, Task task, Duration repeat, std::shared_ptr<std::atomic<bool>> cancelled) {
  if (!cancelled) cancelled = std::make_shared<std::atomic<bool>>(false);
  entries_.emplace(std::pair(due, next_++), Entry{std::make_shared<Task>(std::move(task)), cancelled, repeat});
  return Cancellable(std::move(cancelled));
}

std::optional<Instant> Schedule::nextDue() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.begin()->first.first;
}

std::shared_ptr<Task> Schedule::takeDue(Instant now) {
  while (!entries_.empty() && entries_.begin()->first.first <= now) {
    auto node = entries_.extract(entries_.begin());
    Entry& entry = node.mapped();
    // A cancelled entry stays in the map until it comes due, and is dropped here.
    if (entry.cancelled->load()) continue;
    if (entry.repeat > Duration::zero()) {
      Instant next = node.key().first + entry.repeat;
      // With due 10 and repeat 5, a take at 12 puts the entry back at 15; at 17, 15 has passed, so
      // it goes to 22.
      if (next <= now) next = now + entry.repeat;
      entries_.emplace(std::pair(next, next_++), entry);
    }
    return entry.task;
  }
  return nullptr;
}

}  // namespace platform::dispatch::internal
