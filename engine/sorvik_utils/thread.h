// Named long-lived worker threads. The operating system keeps 15 bytes of a thread's name, so the
// full name is also kept in a process-wide registry that log lines read.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace sorvik_utils::thread {

// How a body that threw ended: the exception's text when it had one.
struct Panic {
  std::optional<std::string> message;
};

// Full name of the calling thread as given to spawn_named (or set_current_name); empty otherwise.
std::string_view current_name();

// Names the calling thread: the full name in the registry, the first 15 bytes (cut at a
// character boundary) at the operating-system level. Throws std::invalid_argument on a NUL byte.
void set_current_name(std::string_view name);

// Full name of a thread started by spawn_named that is still running; empty otherwise.
std::string name_of(std::thread::id id);

// The name the operating system reports for the calling thread.
std::string os_name();

namespace detail {
void check_name(std::string_view name);
void forget_current_name();
Panic panic_from_current_exception();

template <typename T>
struct Outcome {
  std::optional<std::expected<T, Panic>> result;
};
template <>
struct Outcome<void> {
  std::optional<std::expected<void, Panic>> result;
};
}  // namespace detail

// Owns a running thread. join() waits for its end and says whether the body returned or threw;
// dropping the handle without joining leaves the thread running on its own.
template <typename T>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(std::thread thread, std::shared_ptr<detail::Outcome<T>> outcome)
      : thread_(std::move(thread)), outcome_(std::move(outcome)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      if (thread_.joinable()) thread_.detach();
      thread_ = std::move(other.thread_);
      outcome_ = std::move(other.outcome_);
    }
    return *this;
  }
  ~JoinHandle() {
    if (thread_.joinable()) thread_.detach();
  }

  bool joinable() const { return thread_.joinable(); }
  std::thread::id id() const { return thread_.get_id(); }

  std::expected<T, Panic> join() {
    thread_.join();
    return std::move(*outcome_->result);
  }

 private:
  std::thread thread_;
  std::shared_ptr<detail::Outcome<T>> outcome_;
};

// Starts `body` on a new thread named `name`; returns once the thread exists. Throws
// std::system_error when the operating system cannot create it.
template <typename F>
auto spawn_named(std::string_view name, F&& body) -> JoinHandle<std::invoke_result_t<std::decay_t<F>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  detail::check_name(name);
  auto outcome = std::make_shared<detail::Outcome<T>>();
  std::thread thread([owned_name = std::string(name), outcome, body = std::forward<F>(body)]() mutable {
    set_current_name(owned_name);
    try {
      if constexpr (std::is_void_v<T>) {
        body();
        outcome->result.emplace();
      } else {
        outcome->result.emplace(body());
      }
    } catch (...) {
      outcome->result.emplace(std::unexpected(detail::panic_from_current_exception()));
    }
    detail::forget_current_name();
  });
  return JoinHandle<T>(std::move(thread), std::move(outcome));
}

}  // namespace sorvik_utils::thread
