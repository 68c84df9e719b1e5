// Channels with a buffer: bounded (capacity N > 0) or unbounded. One mutex guards the buffer;
// receivers wait on one condition variable, senders (bounded only) on the other.
#pragma once

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include "sorvik_utils/channel/internal/source.h"

namespace sorvik_utils::channel::internal {

template <typename T>
class BufferedChan final : public Chan<T> {
 public:
  // No capacity: unbounded.
  explicit BufferedChan(std::optional<std::size_t> capacity) : capacity_(capacity) {}

  std::expected<void, TrySendError<T>> try_send(T value) override {
    Wakes wakes(*this);
    std::lock_guard lock(this->mutex_);
    if (this->receivers_gone_)
      return std::unexpected(TrySendError<T>{TrySendErrorKind::Disconnected, std::move(value)});
    if (full_locked()) return std::unexpected(TrySendError<T>{TrySendErrorKind::Full, std::move(value)});
    push_locked(std::move(value), wakes);
    return {};
  }

  std::expected<void, SendTimeoutError<T>> send_until(T value, std::optional<Instant> deadline) override {
    Wakes wakes(*this);
    std::unique_lock lock(this->mutex_);
    if (!this->receivers_gone_ && full_locked()) {
      ++senders_waiting_;
      wait_until(lock, not_full_, deadline, [&] { return this->receivers_gone_ || !full_locked(); });
      --senders_waiting_;
    }
    if (this->receivers_gone_) {
      return std::unexpected(SendTimeoutError<T>{SendTimeoutErrorKind::Disconnected, std::move(value)});
    }
    if (full_locked()) return std::unexpected(SendTimeoutError<T>{SendTimeoutErrorKind::Timeout, std::move(value)});
    push_locked(std::move(value), wakes);
    return {};
  }

  // The ring channel's send: never waits; a full buffer gives up its oldest message, which comes
  // back to the sender.
  std::expected<std::optional<T>, SendError<T>> send_displacing(T value) {
    Wakes wakes(*this);
    std::lock_guard lock(this->mutex_);
    if (this->receivers_gone_) return std::unexpected(SendError<T>{std::move(value)});
    std::optional<T> displaced;
    if (full_locked()) {
      displaced.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
    }
    push_locked(std::move(value), wakes);
    return displaced;
  }

  std::expected<T, TryRecvError> try_recv() override {
    Wakes wakes(*this);
    std::lock_guard lock(this->mutex_);
    if (!buffer_.empty()) return pop_locked(wakes);
    return std::unexpected(this->senders_gone_ ? TryRecvError::Disconnected : TryRecvError::Empty);
  }

  std::size_t try_recv_many(std::deque<T>& out, std::size_t max) override {
    Wakes wakes(*this);
    std::lock_guard lock(this->mutex_);
    const std::size_t moved = std::min(max, buffer_.size());
    for (std::size_t i = 0; i < moved; ++i) {
      out.push_back(std::move(buffer_.front()));
      buffer_.pop_front();
    }
    if (capacity_ && moved > 0) wakes.senders = std::min(moved, senders_waiting_);
    return moved;
  }

  std::expected<T, RecvTimeoutError> recv_until(std::optional<Instant> deadline) override {
    Wakes wakes(*this);
    std::unique_lock lock(this->mutex_);
    if (buffer_.empty() && !this->senders_gone_) {
      ++receivers_waiting_;
      wait_until(lock, not_empty_, deadline, [&] { return !buffer_.empty() || this->senders_gone_; });
      --receivers_waiting_;
    }
    if (!buffer_.empty()) return pop_locked(wakes);
    return std::unexpected(this->senders_gone_ ? RecvTimeoutError::Disconnected : RecvTimeoutError::Timeout);
  }

  std::size_t len() override {
    std::lock_guard lock(this->mutex_);
    return buffer_.size();
  }
  Readiness readiness() override {
    std::lock_guard lock(this->mutex_);
    if (!buffer_.empty()) return Readiness::Message;
    return this->senders_gone_ ? Readiness::Closed : Readiness::Empty;
  }
  std::optional<std::size_t> capacity() const override { return capacity_; }

 private:
  // What a call found to wake while it held the mutex; declared before the lock, so it wakes
  // once the mutex is released and the woken thread can take it at once. The channel outlives
  // it: the calling end holds a handle of the call's own.
  struct Wakes {
    explicit Wakes(BufferedChan& c) : chan(c) {}
    Wakes(const Wakes&) = delete;
    Wakes& operator=(const Wakes&) = delete;
    ~Wakes() {
      if (receiver) chan.not_empty_.notify_one();
      if (senders == 1) {
        chan.not_full_.notify_one();
      } else if (senders > 1) {
        chan.not_full_.notify_all();
      }
    }
    BufferedChan& chan;
    bool receiver = false;
    std::size_t senders = 0;
    PendingWakes selects;
  };

  bool full_locked() const { return capacity_ && buffer_.size() >= *capacity_; }

  // A Select sleeps only after a look (under this mutex) found the buffer empty, so only the
  // message that ends an empty spell needs to wake it; later ones would wake it for nothing.
  // Each message lets one waiting receiver proceed, so one is woken.
  void push_locked(T value, Wakes& wakes) {
    buffer_.push_back(std::move(value));
    if (receivers_waiting_ > 0) wakes.receiver = true;
    if (buffer_.size() == 1) wakes.selects.add(this->watchers_);
  }

  T pop_locked(Wakes& wakes) {
    T value = std::move(buffer_.front());
    buffer_.pop_front();
    if (capacity_ && senders_waiting_ > 0) wakes.senders = 1;
    return value;
  }

  void on_senders_gone_locked() override { not_empty_.notify_all(); }

  void on_receivers_gone_locked(std::vector<T>& dropped) override {
    dropped.reserve(buffer_.size());
    for (T& value : buffer_) dropped.push_back(std::move(value));
    buffer_.clear();
    not_full_.notify_all();
  }

  const std::optional<std::size_t> capacity_;
  std::deque<T> buffer_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  // Threads sleeping on the condition variables; nobody is woken when none sleeps.
  std::size_t receivers_waiting_ = 0;
  std::size_t senders_waiting_ = 0;
};

}  // namespace sorvik_utils::channel::internal
