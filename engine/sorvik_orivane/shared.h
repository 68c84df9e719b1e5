// The one controller of a server behind the one mutex that the server manager, the video service
// and the screen capturer share (the controller lock). Copies share the controller; each `with`
// call holds the mutex for the length of its function, which must not call `with` again. A
// function that throws poisons the lock: later calls see the PoisonError.
#pragma once

#include <expected>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "sorvik_orivane/orivane.h"
#include "sorvik_utils/sync/mutex.h"

namespace sorvik_orivane {

class SharedOrivane {
 public:
  explicit SharedOrivane(Orivane orivane) : inner_(std::make_shared<Inner>(std::move(orivane))) {}

  // Throws std::runtime_error with the poison text when the lock is poisoned.
  template <typename F>
  decltype(auto) with(F&& f) const {
    auto guard = inner_->mutex.lock();
    if (!guard) throw std::runtime_error(std::string(guard.error().message()));
    return std::forward<F>(f)(**guard);
  }

  // The function's result, or the PoisonError without calling it.
  template <typename F>
  auto try_with(F&& f) const -> std::expected<std::invoke_result_t<F, Orivane&>, sorvik_utils::sync::PoisonError> {
    auto guard = inner_->mutex.lock();
    if (!guard) return std::unexpected(guard.error());
    if constexpr (std::is_void_v<std::invoke_result_t<F, Orivane&>>) {
      std::forward<F>(f)(**guard);
      return {};
    } else {
      return std::forward<F>(f)(**guard);
    }
  }

 private:
  struct Inner {
    explicit Inner(Orivane o) : mutex(std::move(o)) {}
    sorvik_utils::sync::Mutex<Orivane> mutex;
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace sorvik_orivane
