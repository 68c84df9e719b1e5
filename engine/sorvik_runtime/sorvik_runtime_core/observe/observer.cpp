/*
 * Reads shared events from registration queues: one at a time, through a predicate, or from
 * several queues together. Receive errors become an empty optional, so a caller of the timed
 * readers cannot tell a timeout from a closed queue. The filtered readers consume the same queue,
 * so an event rejected by one call is gone for the next.
 */
#include "sorvik_runtime/sorvik_runtime_core/observe/observer.h"

namespace sorvik_runtime_core::observe::observer {

namespace channel = sorvik_utils::channel;

std::optional<SharedEvent> Observer::next() {
  auto e = rx_.recv();
  if (!e) return std::nullopt;
  return std::move(*e);
}

std::optional<SharedEvent> Observer::next_timeout(Timeout timeout) {
  if (auto queued = try_next()) return queued;
  // Checked only after the queue was tried, so a zero or negative timeout still yields an event
  // that is already waiting.
  if (timeout <= Timeout::zero()) return std::nullopt;
  auto e = rx_.recv_timeout(std::chrono::duration_cast<channel::Clock::duration>(timeout));
  if (!e) return std::nullopt;
  return std::move(*e);
}

std::optional<SharedEvent> Observer::try_next() {
  auto e = rx_.try_recv();
  if (!e) return std::nullopt;
  return std::move(*e);
}

std::optional<SharedEvent> FilteredObserver::next() {
  while (auto e = observer_.next()) {
    if (accept_(**e)) return e;
  }
  return std::nullopt;
}

std::optional<SharedEvent> FilteredObserver::next_timeout(Timeout timeout) {
  const auto start = channel::Clock::now();
  while (true) {
    const auto elapsed = channel::Clock::now() - start;
    if (elapsed >= timeout) return std::nullopt;
    // The budget shrinks on each pass, so rejected events use up the caller's time instead of
    // restarting it: with a timeout of 100 ms and a rejected event after 30 ms, the next wait is
    // about 70 ms.
    auto remaining = timeout - std::chrono::duration_cast<Timeout>(elapsed);
    if (remaining <= Timeout::zero()) return std::nullopt;
    auto e = observer_.next_timeout(remaining);
    if (!e) return std::nullopt;
    if (accept_(**e)) return e;
  }
}

TryIter FilteredObserver::try_iter() { return TryIter(*this); }

std::optional<SharedEvent> TryIter::next() {
  while (auto e = filtered_.observer_.try_next()) {
    if (filtered_.accept_(**e)) return e;
  }
  return std::nullopt;
}

std::size_t MultiObserver::add_observer(Observer observer) {
  observers_.push_back(std::move(observer));
  return observers_.size() - 1;
}

std::expected<std::optional<std::pair<std::size_t, SharedEvent>>, NoObservers> MultiObserver::next() {
  if (observers_.empty()) return std::unexpected(NoObservers{});
  std::optional<SharedEvent> received;
  channel::Select sel;
  for (const auto& o : observers_) {
    // A closed queue leaves `received` empty, which becomes the empty result below.
    sel.recv(o.receiver(), [&received](std::expected<SharedEvent, channel::RecvError> m) {
      if (m) received = std::move(*m);
    });
  }
  // Handlers were added in the order of observers_, so the position returned here is also the
  // observer's index.
  const std::size_t index = sel.wait();
  if (!received) return std::optional<std::pair<std::size_t, SharedEvent>>{};
  return std::optional<std::pair<std::size_t, SharedEvent>>(std::in_place, index, std::move(*received));
}

}  // namespace sorvik_runtime_core::observe::observer
