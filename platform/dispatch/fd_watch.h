// A named thread that waits for a descriptor to become readable and calls `readable` on that
// thread each time, until the watch is released: an eventfd wakes the thread, which is joined
// before the release returns. For device and display notices that come as a readable socket.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

class FdWatch {
 public:
  // An error when the wake descriptor cannot be made. `fd` stays the caller's.
  static std::expected<std::unique_ptr<FdWatch>, std::string> start(int fd, std::string threadName,
                                                                    std::function<void()> readable);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;

 private:
  struct State;
  explicit FdWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::dispatch
