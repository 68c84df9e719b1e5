// The ring channel's buffer: a bounded queue whose displacing send makes room by taking out the
// oldest message. One mutex guards the buffer; receivers wait on one condition variable.
#pragma once

#include <deque>
#include <utility>

#include "sorvik_utils/channel/internal/source.h"

namespace sorvik_utils::channel::internal {

template <typename T>
class RingChan final : public Chan<T> {
 public:
  explicit RingChan(std::size_t capacity) : capacity_(capacity) {}

  // Never blocks. On success, the message it displaced, if the ring was full.
  std::expected<std::optional<T>, SendError<T>> send_displacing(T value) {
    std::lock_guard lock(this->mutex_);
    if (this->receivers_gone_) return std::unexpected(SendError<T>{std::move(value)});
    std::optional<T> displaced;
    // Room is made before the push, so the size stays within capacity_: at capacity 2 holding A
    // and B, sending C returns A and leaves B, C.
    if (buffer_.size() >= capacity_) {
      displaced.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
    }
    buffer_.push_back(std::move(value));
    not_empty_.notify_one();
    this->watchers_.notify_all();
    return displaced;
  }

  // The plain channel operations never displace: a full ring refuses at once.
  std::expected<void, TrySendError<T>> try_send(T value) override {
    std::lock_guard lock(this->mutex_);
    if (this->receivers_gone_)
      return std::unexpected(TrySendError<T>{TrySendErrorKind::Disconnected, std::move(value)});
    if (buffer_.size() >= capacity_) return std::unexpected(TrySendError<T>{TrySendErrorKind::Full, std::move(value)});
    buffer_.push_back(std::move(value));
    not_empty_.notify_one();
    this->watchers_.notify_all();
    return {};
  }
  std::expected<void, SendTimeoutError<T>> send_until(T value, std::optional<Instant>) override {
    auto sent = try_send(std::move(value));
    if (sent) return {};
    // The deadline is ignored, so Timeout here means the ring was full at the call, not that time
    // passed.
    const auto kind = sent.error().is_full() ? SendTimeoutErrorKind::Timeout : SendTimeoutErrorKind::Disconnected;
    return std::unexpected(SendTimeoutError<T>{kind, std::move(sent.error().value)});
  }

  std::expected<T, TryRecvError> try_recv() override {
    std::lock_guard lock(this->mutex_);
    if (!buffer_.empty()) return pop_locked();
    return std::unexpected(this->senders_gone_ ? TryRecvError::Disconnected : TryRecvError::Empty);
  }

  std::expected<T, RecvTimeoutError> recv_until(std::optional<Instant> deadline) override {
    std::unique_lock lock(this->mutex_);
    // The condition is tested again after each wake, since another receiver may have taken the
    // message first.
    wait_until(lock, not_empty_, deadline, [&] { return !buffer_.empty() || this->senders_gone_; });
    if (!buffer_.empty()) return pop_locked();
    return std::unexpected(this->senders_gone_ ? RecvTimeoutError::Disconnected : RecvTimeoutError::Timeout);
  }

  std::size_t len() override {
    std::lock_guard lock(this->mutex_);
    return buffer_.size();
  }
  std::optional<std::size_t> capacity() const override { return capacity_; }

 private:
  // The caller holds the mutex and has checked that the buffer is not empty.
  T pop_locked() {
    T value = std::move(buffer_.front());
    buffer_.pop_front();
    return value;
  }

  // Wakes all, because each sleeping receiver has to return Disconnected.
  void on_senders_gone_locked() override { not_empty_.notify_all(); }

  void on_receivers_gone_locked(std::vector<T>& dropped) override {
    dropped.reserve(buffer_.size());
    // Moved out, not destroyed here: release_receiver destroys them after unlocking, so a
    // message's destructor may use this channel without deadlock.
    for (T& value : buffer_) dropped.push_back(std::move(value));
    buffer_.clear();
  }

  const std::size_t capacity_;
  std::deque<T> buffer_;
  std::condition_variable not_empty_;
};

}  // namespace sorvik_utils::channel::internal
