// The one controller of a server behind the one mutex that the server manager, the video service
// and the screen capturer share. Copies share the controller; each `with` call holds the mutex
// for the length of its function, which must not call `with` again.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "sorvik_orivane/orivane.h"

namespace sorvik_orivane {

class SharedOrivane {
 public:
  explicit SharedOrivane(Orivane orivane) : inner_(std::make_shared<Inner>(std::move(orivane))) {}

  template <typename F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(inner_->mutex);
    return std::forward<F>(f)(inner_->orivane);
  }

 private:
  struct Inner {
    explicit Inner(Orivane o) : orivane(std::move(o)) {}
    std::mutex mutex;
    Orivane orivane;
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace sorvik_orivane
