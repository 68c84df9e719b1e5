// Typed channels between threads: bounded and unbounded multi-producer, multi-consumer queues,
// the rendezvous channel (capacity 0: a send completes only when a receiver takes the message),
// time sources (tick, after, never) and Select, a wait on several receivers at once.
//
// Both ends are cheap handles that may be copied to any number of threads; a default-constructed
// handle is disconnected. The channel disconnects when its last sender or its last receiver is
// released: blocked peers wake at once with Disconnected, and receivers still get every buffered
// message before they see it. A failed send hands its message back. Messages are moved, never
// copied, so T only needs to be move-constructible.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "sorvik_utils/channel/clock.h"
#include "sorvik_utils/channel/error.h"
#include "sorvik_utils/channel/internal/buffered.h"
#include "sorvik_utils/channel/internal/source.h"
#include "sorvik_utils/channel/internal/timers.h"
#include "sorvik_utils/channel/internal/zero.h"

namespace sorvik_utils::channel {

template <typename T>
class Receiver;
template <typename T>
class RingSender;
class Select;

namespace internal {
template <typename T, typename F>
class RecvOp;
template <typename T, typename F>
class ReadyOp;
}  // namespace internal

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : chan_(other.chan_) {
    if (chan_) chan_->add_sender();
  }
  Sender(Sender&& other) noexcept : chan_(std::exchange(other.chan_, nullptr)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(chan_, other.chan_);
    return *this;
  }
  ~Sender() {
    if (chan_) chan_->release_sender();
  }

  // Blocks until the message is buffered (for a rendezvous channel: taken by a receiver), or
  // every receiver is gone.
  std::expected<void, SendError<T>> send(T value) const {
    auto sent = send_until(std::move(value), std::nullopt);
    if (!sent) return std::unexpected(SendError<T>{std::move(sent.error().value)});
    return {};
  }

  // Never blocks. On a rendezvous channel it succeeds only when a receiver is blocked in a
  // receive call at this moment.
  std::expected<void, TrySendError<T>> try_send(T value) const {
    if (!chan_) return std::unexpected(TrySendError<T>{TrySendErrorKind::Disconnected, std::move(value)});
    const auto chan = chan_;  // see send_until
    return chan->try_send(std::move(value));
  }

  std::expected<void, SendTimeoutError<T>> send_timeout(T value, Clock::duration timeout) const {
    return send_until(std::move(value), deadline_after(timeout));
  }

  std::expected<void, SendTimeoutError<T>> send_deadline(T value, Instant deadline) const {
    return send_until(std::move(value), deadline);
  }

  // Messages waiting in the buffer (always 0 for a rendezvous channel).
  std::size_t len() const { return chan_ ? chan_->len() : 0; }
  bool is_empty() const { return len() == 0; }
  bool is_full() const {
    const auto cap = capacity();
    return cap && len() >= *cap;
  }
  // None for an unbounded channel.
  std::optional<std::size_t> capacity() const { return chan_ ? chan_->capacity() : std::optional<std::size_t>(0); }
  // True when every receiver is gone (or this handle is empty).
  bool is_disconnected() const { return !chan_ || chan_->is_disconnected_for_senders(); }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> bounded(std::size_t capacity);
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded();

  friend class Select;

  explicit Sender(std::shared_ptr<internal::Chan<T>> chan) : chan_(std::move(chan)) {}

  std::expected<void, SendTimeoutError<T>> send_until(T value, std::optional<Instant> deadline) const {
    if (!chan_) return std::unexpected(SendTimeoutError<T>{SendTimeoutErrorKind::Disconnected, std::move(value)});
    // A handle of the call's own: the channel wakes its waiters after letting go of its lock, and
    // by then the message may have led the other side to drop this very end (a queue released by
    // its own task), so `chan_` may be gone.
    const auto chan = chan_;
    return chan->send_until(std::move(value), deadline);
  }

  std::shared_ptr<internal::Chan<T>> chan_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& other) : source_(other.source_) {
    if (source_) source_->add_receiver();
  }
  Receiver(Receiver&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(source_, other.source_);
    return *this;
  }
  ~Receiver() {
    if (source_) source_->release_receiver();
  }

  // Blocks until a message arrives, or the channel is empty and every sender is gone.
  std::expected<T, RecvError> recv() const {
    auto received = recv_until(std::nullopt);
    if (!received) return std::unexpected(RecvError::Disconnected);
    return std::move(*received);
  }

  std::expected<T, TryRecvError> try_recv() const {
    if (!source_) return std::unexpected(TryRecvError::Disconnected);
    const auto source = source_;  // see Sender::send_until
    return source->try_recv();
  }

  // Moves up to `max` waiting messages onto `out` without waiting; how many it moved (none once
  // disconnected).
  std::size_t try_recv_many(std::deque<T>& out, std::size_t max) const {
    if (!source_) return 0;
    const auto source = source_;  // see Sender::send_until
    return source->try_recv_many(out, max);
  }

  std::expected<T, RecvTimeoutError> recv_timeout(Clock::duration timeout) const {
    return recv_until(deadline_after(timeout));
  }

  std::expected<T, RecvTimeoutError> recv_deadline(Instant deadline) const { return recv_until(deadline); }

  std::size_t len() const { return source_ ? source_->len() : 0; }
  bool is_empty() const { return len() == 0; }
  // None for an unbounded channel; 0 for a rendezvous channel and never(); 1 for tick and after.
  std::optional<std::size_t> capacity() const { return source_ ? source_->capacity() : std::optional<std::size_t>(0); }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> bounded(std::size_t capacity);
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded();
  friend Receiver<Instant> tick(Clock::duration period);
  friend Receiver<Instant> after(Clock::duration delay);
  template <typename U>
  friend Receiver<U> never();
  template <typename U>
  friend std::pair<RingSender<U>, Receiver<U>> ring(std::size_t capacity);
  template <typename U, typename F>
  friend class internal::RecvOp;
  template <typename U, typename F>
  friend class internal::ReadyOp;

  explicit Receiver(std::shared_ptr<internal::RecvSource<T>> source) : source_(std::move(source)) {}

  std::expected<T, RecvTimeoutError> recv_until(std::optional<Instant> deadline) const {
    if (!source_) return std::unexpected(RecvTimeoutError::Disconnected);
    const auto source = source_;  // see Sender::send_until
    return source->recv_until(deadline);
  }

  std::shared_ptr<internal::RecvSource<T>> source_;
};

// A channel holding at most `capacity` messages; 0 makes a rendezvous channel.
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  std::shared_ptr<internal::Chan<T>> chan;
  if (capacity == 0) {
    chan = std::make_shared<internal::ZeroChan<T>>();
  } else {
    chan = std::make_shared<internal::BufferedChan<T>>(capacity);
  }
  return {Sender<T>(chan), Receiver<T>(chan)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  std::shared_ptr<internal::Chan<T>> chan = std::make_shared<internal::BufferedChan<T>>(std::nullopt);
  return {Sender<T>(chan), Receiver<T>(chan)};
}

// Delivers the instant each tick fell due; the first falls due one period from now. At most one
// tick waits: a receiver that falls behind gets one tick at once, and the next falls due one
// period after it was taken. Throws std::invalid_argument unless the period is positive.
Receiver<Instant> tick(Clock::duration period);

// Delivers one message, the instant `delay` from now; afterwards nothing more.
Receiver<Instant> after(Clock::duration delay);

// Never delivers and never disconnects: a placeholder for an optional operation in a Select.
template <typename T>
Receiver<T> never() {
  return Receiver<T>(std::make_shared<internal::NeverSource<T>>());
}

namespace internal {

// One receive operation of a Select, with its handler and, once taken, its message.
class SelectOp {
 public:
  virtual ~SelectOp() = default;
  // Takes the message, or records disconnection, if the operation is ready; atomic with respect
  // to every other receiver of the channel.
  virtual bool try_take() = 0;
  // Runs the handler with what try_take took.
  virtual void complete() = 0;
  // None for an empty receiver, which is always ready (disconnected).
  virtual SelectSource* source() = 0;
};

template <typename T, typename F>
class RecvOp final : public SelectOp {
 public:
  RecvOp(Receiver<T> receiver, F handler) : receiver_(std::move(receiver)), handler_(std::move(handler)) {}

  bool try_take() override {
    if (!receiver_.source_) {
      taken_.emplace(std::unexpected(RecvError::Disconnected));
      return true;
    }
    auto received = receiver_.source_->try_recv();
    if (received) {
      taken_.emplace(std::move(*received));
      return true;
    }
    if (received.error() == TryRecvError::Disconnected) {
      taken_.emplace(std::unexpected(RecvError::Disconnected));
      return true;
    }
    return false;
  }

  void complete() override {
    std::expected<T, RecvError> message = std::move(*taken_);
    taken_.reset();
    std::invoke(handler_, std::move(message));
  }

  SelectSource* source() override { return receiver_.source_.get(); }

 private:
  Receiver<T> receiver_;
  F handler_;
  std::optional<std::expected<T, RecvError>> taken_;
};

// A wait for a receiver to have a message or to close that takes nothing.
template <typename T, typename F>
class ReadyOp final : public SelectOp {
 public:
  ReadyOp(Receiver<T> receiver, F handler) : receiver_(std::move(receiver)), handler_(std::move(handler)) {}

  bool try_take() override {
    const Readiness now = receiver_.source_ ? receiver_.source_->readiness() : Readiness::Closed;
    closed_ = now == Readiness::Closed;
    return now != Readiness::Empty;
  }

  void complete() override { std::invoke(handler_, closed_); }

  SelectSource* source() override { return receiver_.source_.get(); }

 private:
  Receiver<T> receiver_;
  F handler_;
  bool closed_ = false;
};

// A wait for every receiver of a channel to be gone; it holds the channel, not a sender.
template <typename T, typename F>
class ClosedOp final : public SelectOp {
 public:
  ClosedOp(std::shared_ptr<Chan<T>> chan, F handler) : chan_(std::move(chan)), handler_(std::move(handler)) {}

  bool try_take() override { return !chan_ || chan_->is_disconnected_for_senders(); }
  void complete() override { std::invoke(handler_); }
  SelectSource* source() override { return chan_.get(); }

 private:
  std::shared_ptr<Chan<T>> chan_;
  F handler_;
};

}  // namespace internal

// A wait on several receivers, of any message types. Each wait picks one operation uniformly at
// random among those that are ready (a message waiting, or the channel disconnected), takes its
// message atomically and runs its handler on the waiting thread, after the wait has let go of
// every channel. A Select may be waited on repeatedly; it holds a copy of each receiver, and is
// used by one thread at a time.
//
//   Select sel;
//   sel.recv(ticks, [&](std::expected<Instant, RecvError>) { flush(); });
//   sel.recv(stop_rx, [&](std::expected<Stop, RecvError>) { running = false; });
//   while (running) sel.wait();
class Select {
 public:
  Select() = default;
  Select(Select&&) noexcept = default;
  Select& operator=(Select&&) noexcept = default;
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // Adds a receive operation; `handler` is called with std::expected<T, RecvError>. Returns the
  // operation's index, which the waits return when it is chosen.
  template <typename T, typename F>
  std::size_t recv(const Receiver<T>& receiver, F&& handler) {
    static_assert(std::is_invocable_v<std::decay_t<F>&, std::expected<T, RecvError>>,
                  "the handler takes std::expected<T, RecvError>");
    ops_.push_back(std::make_unique<internal::RecvOp<T, std::decay_t<F>>>(receiver, std::forward<F>(handler)));
    return ops_.size() - 1;
  }

  // Adds a wait for `receiver` to have a message or to close, which leaves the message where it
  // is, for a thread that takes it later through an owner's own call. `handler` is called with
  // true when the channel has closed (it is then ready at every wait), false for a message.
  template <typename T, typename F>
  std::size_t ready(const Receiver<T>& receiver, F&& handler) {
    static_assert(std::is_invocable_v<std::decay_t<F>&, bool>, "the handler takes whether the channel closed");
    ops_.push_back(std::make_unique<internal::ReadyOp<T, std::decay_t<F>>>(receiver, std::forward<F>(handler)));
    return ops_.size() - 1;
  }

  // Blocks until an operation is ready and runs it. Throws std::logic_error when there are no
  // operations, since that wait could never end.
  std::size_t wait();
  std::optional<std::size_t> wait_timeout(Clock::duration timeout);
  std::optional<std::size_t> wait_deadline(Instant deadline);
  std::optional<std::size_t> try_wait();

  // Adds a wait for every receiver of `sender`'s channel to be gone, for a thread that feeds a
  // channel and ends with its reader; `handler` takes no argument.
  template <typename T, typename F>
  std::size_t closed(const Sender<T>& sender, F&& handler) {
    static_assert(std::is_invocable_v<std::decay_t<F>&>, "the handler takes no argument");
    ops_.push_back(std::make_unique<internal::ClosedOp<T, std::decay_t<F>>>(sender.chan_, std::forward<F>(handler)));
    return ops_.size() - 1;
  }

  std::size_t size() const { return ops_.size(); }

 private:
  std::optional<std::size_t> run(std::optional<Instant> deadline, bool block);
  std::optional<std::size_t> take_any(std::vector<std::size_t>& order);

  std::vector<std::unique_ptr<internal::SelectOp>> ops_;
};

}  // namespace sorvik_utils::channel
