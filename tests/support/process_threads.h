// Test support shared across packages: counting this process's threads in /proc, all of them or
// those whose system name starts with a prefix, and the context switches of named ones. A thread's entry can stay listed for a moment
// after a join on it has returned (the kernel reaps it after waking the joiner), so checks that a
// thread has gone wait for the count to settle rather than reading it once.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace test_support {

// Threads of this process whose name starts with `prefix` (every thread for an empty one). The
// system keeps 15 bytes of a name, so a longer prefix is cut to match.
inline std::size_t threadCount(std::string_view prefix = {}) {
  prefix = prefix.substr(0, 15);
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      if (prefix.empty()) {
        ++count;
        continue;
      }
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      count += name.starts_with(prefix) ? 1 : 0;
    }
    ::closedir(tasks);
  }
  return count;
}

// The count once it is `expected`, else the count after `limit`.
inline std::size_t threadCountOnceSettled(std::size_t expected, std::string_view prefix = {},
                                          std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t count = threadCount(prefix);
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = threadCount(prefix);
  }
  return count;
}

// Voluntary and involuntary context switches so far of the first thread whose name starts with
// `prefix` (cut to 15 bytes, as above); none without such a thread. A thread that sleeps in its
// wait adds none; one that polls adds two a wake.
inline std::optional<long> threadSwitches(std::string_view prefix) {
  prefix = prefix.substr(0, 15);
  std::optional<long> total;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = std::string("/proc/self/task/") + entry->d_name;
      std::ifstream comm(task + "/comm");
      std::string name;
      if (!std::getline(comm, name) || !name.starts_with(prefix)) continue;
      std::ifstream status(task + "/status");
      long switches = 0;
      for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos) switches += std::stol(line.substr(line.find(':') + 1));
      }
      total = switches;
      break;
    }
    ::closedir(tasks);
  }
  return total;
}

// Voluntary context switches so far of every thread named `name` exactly (cut to 15 bytes, as
// above): a thread that sleeps at rest adds none.
inline long voluntarySwitchesOfThreadsNamed(std::string_view name) {
  name = name.substr(0, 15);
  long total = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = std::string("/proc/self/task/") + entry->d_name;
      std::ifstream comm(task + "/comm");
      std::string line;
      if (!std::getline(comm, line) || line != name) continue;
      std::ifstream status(task + "/status");
      while (std::getline(status, line)) {
        if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(24));
      }
    }
    ::closedir(tasks);
  }
  return total;
}

// Whether this process has a thread named `name` exactly (cut to 15 bytes).
inline bool hasThreadNamed(std::string_view name) {
  name = name.substr(0, 15);
  bool found = false;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string line;
      if (std::getline(comm, line) && line == name) {
        found = true;
        break;
      }
    }
    ::closedir(tasks);
  }
  return found;
}

}  // namespace test_support
