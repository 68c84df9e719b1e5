// The rendezvous channel (capacity 0). A blocked sender posts an offer that a receiver or a
// Select takes; a blocked receiver posts a slot that a sender fills. Each waiter sleeps on its
// own condition variable, so the one that was served is the one woken, and it is woken after the
// server let go of the mutex, so it does not wake into a held one. Offers and slots are shared
// with the server for that last wake-up, which may come after the waiter returned. Offers and
// slots never wait at the same time: whoever arrives first serves the other side's waiter.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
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
    std::unique_lock lock(this->mutex_);
    if (this->receivers_gone_) {
      return std::unexpected(SendTimeoutError<T>{SendTimeoutErrorKind::Disconnected, std::move(value)});
    }
    if (!slots_.empty()) {
      fill_first_slot(lock, std::move(value));
      return {};
    }
    auto offer = std::make_shared<Offer>(std::move(value));
    offers_.push_back(offer);
    this->watchers_.notify_all();
    wait_until(lock, offer->cv, deadline, [&] { return offer->taken || this->receivers_gone_; });
    if (offer->taken) return {};
    std::erase(offers_, offer);
    const auto kind = this->receivers_gone_ ? SendTimeoutErrorKind::Disconnected : SendTimeoutErrorKind::Timeout;
    return std::unexpected(SendTimeoutError<T>{kind, std::move(*offer->value)});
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
    auto slot = std::make_shared<Slot>();
    slots_.push_back(slot);
    wait_until(lock, slot->cv, deadline, [&] { return slot->value.has_value() || this->senders_gone_; });
    if (slot->value) return std::move(*slot->value);
    std::erase(slots_, slot);
    return std::unexpected(this->senders_gone_ ? RecvTimeoutError::Disconnected : RecvTimeoutError::Timeout);
  }

  std::size_t len() override { return 0; }
  std::optional<std::size_t> capacity() const override { return 0; }

 private:
  struct Offer {
    explicit Offer(T v) : value(std::move(v)) {}
    std::optional<T> value;
    bool taken = false;
    std::condition_variable cv;
  };
  struct Slot {
    std::optional<T> value;
    std::condition_variable cv;
  };

  // Both let go of `lock` before they wake the waiter they served.
  void fill_first_slot(std::unique_lock<std::mutex>& lock, T value) {
    const std::shared_ptr<Slot> slot = std::move(slots_.front());
    slots_.pop_front();
    slot->value.emplace(std::move(value));
    lock.unlock();
    slot->cv.notify_one();
  }

  T take_first_offer(std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<Offer> offer = std::move(offers_.front());
    offers_.pop_front();
    T value = std::move(*offer->value);
    offer->taken = true;
    lock.unlock();
    offer->cv.notify_one();
    return value;
  }

  void on_senders_gone_locked() override {
    for (const auto& slot : slots_) slot->cv.notify_one();
  }

  void on_receivers_gone_locked(std::vector<T>&) override {
    for (const auto& offer : offers_) offer->cv.notify_one();
  }

  std::deque<std::shared_ptr<Offer>> offers_;
  std::deque<std::shared_ptr<Slot>> slots_;
};

}  // namespace sorvik_utils::channel::internal
