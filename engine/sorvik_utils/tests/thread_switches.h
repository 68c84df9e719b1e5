// For tests that show a thread sleeps at rest: the context switches of this process's threads of
// one name (as /proc shows it, cut to 15 characters), from /proc/self/task.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace sorvik_utils::test {

// Voluntary context switches so far of every thread of this process named `name`.
inline long voluntary_switches_of_threads_named(std::string_view name) {
  long total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(24));
    }
  }
  return total;
}

// Whether this process has a thread named `name`.
inline bool has_thread_named(std::string_view name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

}  // namespace sorvik_utils::test
