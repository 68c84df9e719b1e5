// Collects the log lines written while it lives, at every level up to the one given.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_utils/log.h"

namespace sorvik_net::test {

// The router logs under this target.
inline constexpr std::string_view kRouterTarget = "sorvik_net::router";

class LogCapture {
 public:
  explicit LogCapture(sorvik_utils::log::Level level = sorvik_utils::log::Level::Debug)
      : previous_(sorvik_utils::log::max_level()), sink_(std::make_shared<Sink>()) {
    sorvik_utils::log::set_max_level(level);
    sorvik_utils::log::add_sink(sink_);
  }
  ~LogCapture() {
    sorvik_utils::log::remove_sink(sink_);
    sorvik_utils::log::set_max_level(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "LEVEL message" for every line of the given target.
  std::vector<std::string> lines(std::string_view target) const {
    std::lock_guard lock(sink_->mutex);
    std::vector<std::string> out;
    for (const auto& r : sink_->records) {
      if (r.target == target) out.push_back(std::string(sorvik_utils::log::level_name(r.level)) + " " + r.message);
    }
    return out;
  }
  // "target: message" for every line of the level, whatever its target.
  std::vector<std::string> lines_at(sorvik_utils::log::Level level) const {
    std::lock_guard lock(sink_->mutex);
    std::vector<std::string> out;
    for (const auto& r : sink_->records) {
      if (r.level == level) out.push_back(r.target + ": " + r.message);
    }
    return out;
  }
  // The same, only the lines written on the named thread ("" for unnamed ones).
  std::vector<std::string> lines_of_thread(std::string_view target, std::string_view thread) const {
    std::lock_guard lock(sink_->mutex);
    std::vector<std::string> out;
    for (const auto& r : sink_->records) {
      if (r.target == target && r.thread == thread) {
        out.push_back(std::string(sorvik_utils::log::level_name(r.level)) + " " + r.message);
      }
    }
    return out;
  }
  std::size_t count_starting(std::string_view target, std::string_view prefix) const {
    const auto all = lines(target);
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  // Waits until a line of the target starts with the prefix; a safety limit, not a timing check.
  bool wait_for(std::string_view target, std::string_view prefix) const {
    std::unique_lock lock(sink_->mutex);
    return sink_->changed.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::any_of(sink_->records.begin(), sink_->records.end(), [&](const auto& r) {
        return r.target == target && r.message.starts_with(prefix);
      });
    });
  }
  void clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
  }

 private:
  struct Sink : sorvik_utils::log::Sink {
    void write(const sorvik_utils::log::Record& record) override {
      std::lock_guard lock(mutex);
      records.push_back(record);
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<sorvik_utils::log::Record> records;
  };
  sorvik_utils::log::Level previous_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace sorvik_net::test
