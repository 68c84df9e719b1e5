// What the log set-up's tests share: a wall clock they move by hand, a scratch folder, the lines
// of a file, and a way to run a check that installs the log output in a process of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "tessa_tracing/clock.h"

namespace tessa_tracing::testing {

using kv_db::testing::file_names;
using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;

// Shared by the logging threads and the file writer's thread.
class ManualClock {
 public:
  explicit ManualClock(TimePoint start) : ns_(start.time_since_epoch().count()) {}
  TimePoint now() const { return TimePoint(TimePoint::duration(ns_.load())); }
  void set(TimePoint to) { ns_.store(to.time_since_epoch().count()); }
  Clock clock() const {
    return [this] { return now(); };
  }

 private:
  std::atomic<TimePoint::rep> ns_;
};

// A UTC instant from its calendar parts.
inline TimePoint utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
                     int micros = 0) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} + seconds{second} +
         microseconds{micros};
}

inline std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Ends this (child) process: code 0 when every check held, each failed one named on stderr.
class ChildChecks {
 public:
  void check(bool held, const std::string& what) {
    if (held) return;
    std::fprintf(stderr, "failed: %s\n", what.c_str());
    ok_ = false;
  }
  [[noreturn]] void finish() {
    std::fflush(stderr);
    std::_Exit(ok_ ? 0 : 1);
  }

 private:
  bool ok_ = true;
};

}  // namespace tessa_tracing::testing
