// A fixed number of expensive values (staging buffers, frame buffers) made once and lent out.
// The values not lent out wait in a channel of exactly N places; an `Acquired` owns its value
// and, when released on any thread, puts it back through its own sending end without waiting.
//
// Ownership: a Pool owns the channel's receiving end and one sending end; each `Acquired` owns
// its value and one more sending end. Threading: one thread acquires; any thread may release.
// A broken invariant throws std::logic_error, which ends the thread it happens on.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include "sorvik_utils/channel.h"

namespace sorvik_image_processing::pool {

// A wait that ends early: the owner of the waiting thread sends on it, or releases its sender.
using AbortSignal = sorvik_utils::channel::Receiver<std::monostate>;

// The pool is empty and can never be refilled (every sending end is gone), or the wait was aborted.
struct AsyncRecvError {
  std::string_view message() const {
    return "a message could not be received because the channel is empty and disconnected";
  }
};

namespace internal {
inline constexpr std::string_view kMissingValue = "bug: Acquired should **OWN** a value until dropped";
inline constexpr std::string_view kNoRoom = "bug: we should always be able to yield an acquired value";
void warn_pool_gone();
void log_setup_failure(std::string_view channel_error);
void log_release_failure_while_unwinding(std::string_view text);
}  // namespace internal

template <typename T>
class Acquired {
 public:
  using Yielder = sorvik_utils::channel::Sender<T>;

  Acquired(T value, Yielder yielder) : yielder_(std::move(yielder)), value_(std::move(value)) {}
  Acquired(Acquired&& other) noexcept
      : yielder_(std::move(other.yielder_)), value_(std::exchange(other.value_, std::nullopt)) {}
  Acquired& operator=(Acquired&&) = delete;
  Acquired(const Acquired&) = delete;
  Acquired& operator=(const Acquired&) = delete;

  // May throw the "no room" assertion: a pool never holds more values than places.
  ~Acquired() noexcept(false) {
    if (!value_) return;  // moved from
    auto sent = yielder_.try_send(std::move(*value_));
    value_.reset();
    if (sent) return;
    if (sent.error().is_disconnected()) {
      internal::warn_pool_gone();
      return;
    }
    if (std::uncaught_exceptions() > 0) {
      internal::log_release_failure_while_unwinding(internal::kNoRoom);  // a second throw would end the process
      return;
    }
    throw std::logic_error(std::string(internal::kNoRoom));
  }

  const T& value() const {
    if (!value_) throw std::logic_error(std::string(internal::kMissingValue));
    return *value_;
  }
  T& value_mut() {
    if (!value_) throw std::logic_error(std::string(internal::kMissingValue));
    return *value_;
  }
  const T& operator*() const { return value(); }
  T& operator*() { return value_mut(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value_mut(); }

 private:
  Yielder yielder_;
  std::optional<T> value_;
};

template <typename T, std::size_t N>
class Pool {
  static_assert(N > 0, "a pool lends at least one value");

 public:
  // Fills the pool with N values from `factory`, made one after the other.
  template <typename Factory>
  explicit Pool(Factory&& factory) {
    auto [tx, rx] = sorvik_utils::channel::bounded<T>(N);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
    for (std::size_t i = 0; i < N; ++i) {
      auto sent = tx_.try_send(factory());
      if (!sent) internal::log_setup_failure(sent.error().message());
    }
  }

  // Waits until a value is free.
  std::expected<Acquired<T>, AsyncRecvError> acquire() {
    auto value = rx_.recv();
    if (!value) return std::unexpected(AsyncRecvError{});
    return Acquired<T>(std::move(*value), tx_);
  }

  // As `acquire`, but gives up as soon as `abort` delivers or disconnects.
  std::expected<Acquired<T>, AsyncRecvError> acquire_unless(const AbortSignal& abort) {
    std::optional<T> taken;
    sorvik_utils::channel::Select select;
    select.recv(rx_, [&](std::expected<T, sorvik_utils::channel::RecvError> value) {
      if (value) taken.emplace(std::move(*value));
    });
    select.recv(abort, [](std::expected<std::monostate, sorvik_utils::channel::RecvError>) {});
    select.wait();
    if (!taken) return std::unexpected(AsyncRecvError{});
    return Acquired<T>(std::move(*taken), tx_);
  }

  static constexpr std::size_t capacity() { return N; }
  // Values waiting to be lent out.
  std::size_t available() const { return rx_.len(); }

 private:
  sorvik_utils::channel::Sender<T> tx_;
  sorvik_utils::channel::Receiver<T> rx_;
};

}  // namespace sorvik_image_processing::pool
