// Threads an input started and released, waited for: a worker still on its way out holds memory
// that the leak check after the input (or at the end of the run) would report.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

#include "require.h"

namespace sorvik_fuzz {

inline std::size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Waits (up to 2 s, which a loaded machine needs) until no more than `count` threads run.
inline void wait_for_threads(std::size_t count, const char* what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (thread_count() > count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  require(thread_count() <= count, what);
}

}  // namespace sorvik_fuzz
