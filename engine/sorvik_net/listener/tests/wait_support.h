#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sorvik_net::test {

// Polls `done` until it holds or `limit` passes; generous, for loaded machines and TSan.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace sorvik_net::test
