// The consumer side of change notification. An Observer is the receiving end of one registration's
// bounded queue (1,024 events); dropping it closes the registration, which the notifier then
// sweeps. All readers run on the consumer's thread; predicates of filtered observers run there too.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/observe/event.h"
#include "sorvik_utils/channel.h"

namespace sorvik_runtime_core::observe::observer {

using Timeout = std::chrono::nanoseconds;

class Observer {
 public:
  explicit Observer(sorvik_utils::channel::Receiver<SharedEvent> rx) : rx_(std::move(rx)) {}

  // The next event; none once the queue is closed and empty.
  std::optional<SharedEvent> next();
  // The next event within `timeout`; an event already queued is returned even for zero.
  std::optional<SharedEvent> next_timeout(Timeout timeout);
  // The next queued event, without waiting.
  std::optional<SharedEvent> try_next();

  const sorvik_utils::channel::Receiver<SharedEvent>& receiver() const { return rx_; }

 private:
  sorvik_utils::channel::Receiver<SharedEvent> rx_;
};

class TryIter;

// The events of an Observer that the predicate accepts; rejected ones are taken off and dropped.
class FilteredObserver {
 public:
  using Predicate = std::function<bool(const Event&)>;
  FilteredObserver(Observer observer, Predicate accept) : observer_(std::move(observer)), accept_(std::move(accept)) {}

  std::optional<SharedEvent> next();
  // At most `timeout` in total; a zero timeout returns nothing without looking at the queue.
  std::optional<SharedEvent> next_timeout(Timeout timeout);
  TryIter try_iter();

  // The underlying observer and the predicate, for waiting on it together with other channels.
  const Observer& observer() const { return observer_; }
  bool accepts(const Event& event) const { return accept_(event); }

 private:
  friend class TryIter;
  Observer observer_;
  Predicate accept_;
};

// Non-blocking draining of a FilteredObserver, which must outlive it.
class TryIter {
 public:
  explicit TryIter(FilteredObserver& filtered) : filtered_(filtered) {}
  // The next queued accepted event; none as soon as the queue holds no further event.
  std::optional<SharedEvent> next();

 private:
  FilteredObserver& filtered_;
};

struct NoObservers {
  std::string message() const { return "the multi-observer has no observers to wait on"; }
};

// Several observers read together; each event comes with the index of its observer.
class MultiObserver {
 public:
  // The observer's index: the number of observers added before it.
  std::size_t add_observer(Observer observer);
  // Waits until one observer has an event or is closed, choosing at random among ready ones.
  // Nothing when the chosen one is closed and empty; NoObservers when none was added.
  std::expected<std::optional<std::pair<std::size_t, SharedEvent>>, NoObservers> next();
  std::size_t size() const { return observers_.size(); }

 private:
  std::vector<Observer> observers_;
};

}  // namespace sorvik_runtime_core::observe::observer

namespace sorvik_runtime_core::observe {
using observer::FilteredObserver;
using observer::MultiObserver;
using observer::Observer;
using observer::TryIter;
}  // namespace sorvik_runtime_core::observe
