// The rendezvous channel (capacity 0). A blocked sender posts an offer that a receiver or a
// Select takes; a blocked receiver posts a slot that a sender fills. Offers and slots never wait
// at the same time: whoever arrives first serves the other side's waiter.
//
// Each waiter parks on its own signal, so the one that was served is the one woken, and it is
// woken after the server let go of the channel mutex. The server settles the waiter's outcome
// under the channel mutex, so a woken waiter returns without taking that mutex again: one wake-up
// per hand-off, and none when the waiter had not yet gone to sleep. Waiters are shared with the
// server for that last wake-up, which may come after the waiter returned.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "sorvik_utils/channel/internal/source.h"

namespace sorvik_utils::channel::internal {

template <typename T>
class ZeroChan final : public Chan<T> {
 public:
  // Succeeds only when a receiver is blocked in a receive at this moment.
  std::expected<void, TrySendError<T>> try_send(T value) override {
    std::unique_lock lock(this->mutex_);
    if (this->receivers_gone_)
      return std::unexpected(TrySendError<T>{TrySendErrorKind::Disconnected, std::move(value)});
    if (slots_.empty()) return std::unexpected(TrySendError<T>{TrySendErrorKind::Full, std::move(value)});
    fill_first_slot(lock, std::move(value));
    return {};
  }

  // Returns once a receiver has taken the message.
  std::expected<void, SendTimeoutError<T>> send_until(T value, std::optional<Instant> deadline) override {
    PendingWakes wakes;
    std::unique_lock lock(this->mutex_);
    if (this->receivers_gone_) {
      return std::unexpected(SendTimeoutError<T>{SendTimeoutErrorKind::Disconnected, std::move(value)});
    }
    if (!slots_.empty()) {
      fill_first_slot(lock, std::move(value));
      return {};
    }
    auto offer = std::make_shared<Waiter>();
    offer->value.emplace(std::move(value));
    offers_.push_back(offer);
    wakes.add(this->watchers_);
    lock.unlock();
    wakes.flush();
    if (!park(*offer, deadline)) {
      lock.lock();
      if (offer->outcome == Outcome::Pending) {
        std::erase(offers_, offer);
        return std::unexpected(SendTimeoutError<T>{SendTimeoutErrorKind::Timeout, std::move(*offer->value)});
      }
      lock.unlock();
    }
    if (offer->outcome == Outcome::Served) return {};
    return std::unexpected(SendTimeoutError<T>{SendTimeoutErrorKind::Disconnected, std::move(*offer->value)});
  }

  // Takes the message of a blocked sender, if there is one.
  std::expected<T, TryRecvError> try_recv() override {
    std::unique_lock lock(this->mutex_);
    if (!offers_.empty()) return take_first_offer(lock);
    return std::unexpected(this->senders_gone_ ? TryRecvError::Disconnected : TryRecvError::Empty);
  }

  std::expected<T, RecvTimeoutError> recv_until(std::optional<Instant> deadline) override {
    std::unique_lock lock(this->mutex_);
    if (!offers_.empty()) return take_first_offer(lock);
    if (this->senders_gone_) return std::unexpected(RecvTimeoutError::Disconnected);
    auto slot = std::make_shared<Waiter>();
    slots_.push_back(slot);
    lock.unlock();
    if (!park(*slot, deadline)) {
      lock.lock();
      if (slot->outcome == Outcome::Pending) {
        std::erase(slots_, slot);
        return std::unexpected(RecvTimeoutError::Timeout);
      }
      lock.unlock();
    }
    if (slot->outcome == Outcome::Served) return std::move(*slot->value);
    return std::unexpected(RecvTimeoutError::Disconnected);
  }

  std::size_t len() override { return 0; }
  // A blocked sender's offer counts as a message.
  Readiness readiness() override {
    std::lock_guard lock(this->mutex_);
    if (!offers_.empty()) return Readiness::Message;
    return this->senders_gone_ ? Readiness::Closed : Readiness::Empty;
  }
  std::optional<std::size_t> capacity() const override { return 0; }

 private:
  enum class Outcome { Pending, Served, Disconnected };

  // An offer (holding the sender's message until it is taken) or a slot (receiving it). The
  // channel mutex guards `value` and `outcome` until `settled` is set; afterwards only the waiter
  // touches them.
  struct Waiter {
    std::optional<T> value;
    Outcome outcome = Outcome::Pending;
    std::atomic<bool> settled = false;
    std::mutex mutex;
    std::condition_variable cv;
    bool sleeping = false;  // guarded by `mutex`
  };

  // Waits until the waiter is settled or `deadline` passes; true when settled.
  static bool park(Waiter& waiter, std::optional<Instant> deadline) {
    std::unique_lock own(waiter.mutex);
    const auto settled = [&] { return waiter.settled.load(std::memory_order_acquire); };
    waiter.sleeping = true;
    bool done = true;
    if (!deadline) {
      waiter.cv.wait(own, settled);
    } else {
      done = waiter.cv.wait_until(own, *deadline, settled);
    }
    waiter.sleeping = false;
    return done;
  }

  // Called with `outcome` already written under the channel mutex, held or not: the waiter's own
  // mutex orders the flag against its going to sleep, so the wake-up cannot be lost.
  static void wake(Waiter& waiter) {
    waiter.settled.store(true, std::memory_order_release);
    bool sleeping = false;
    {
      const std::lock_guard own(waiter.mutex);
      sleeping = waiter.sleeping;
    }
    if (sleeping) waiter.cv.notify_one();
  }

  // Both let go of `lock` before they wake the waiter they served.
  void fill_first_slot(std::unique_lock<std::mutex>& lock, T value) {
    const std::shared_ptr<Waiter> slot = std::move(slots_.front());
    slots_.pop_front();
    slot->value.emplace(std::move(value));
    slot->outcome = Outcome::Served;
    lock.unlock();
    wake(*slot);
  }

  T take_first_offer(std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<Waiter> offer = std::move(offers_.front());
    offers_.pop_front();
    T value = std::move(*offer->value);
    offer->value.reset();
    offer->outcome = Outcome::Served;
    lock.unlock();
    wake(*offer);
    return value;
  }

  void on_senders_gone_locked() override {
    for (const auto& slot : slots_) {
      slot->outcome = Outcome::Disconnected;
      wake(*slot);
    }
    slots_.clear();
  }

  void on_receivers_gone_locked(std::vector<T>&) override {
    for (const auto& offer : offers_) {
      offer->outcome = Outcome::Disconnected;
      wake(*offer);
    }
    offers_.clear();
  }

  std::deque<std::shared_ptr<Waiter>> offers_;
  std::deque<std::shared_ptr<Waiter>> slots_;
};

}  // namespace sorvik_utils::channel::internal
