// Records the state layer's Error lines while it lives, in place of the object layer's log.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/libs/StateSync/error_log.h"

namespace app::state_sync::test_support {

// The destructor installs an empty recorder rather than the previous one, so two recorders must
// not be nested.
class LogRecorder {
 public:
  LogRecorder() {
    // The callback keeps `this`, which is why copying is deleted. It takes the lock because lines
    // can arrive from another thread, such as a receive loop.
    set_error_log_recorder([this](std::string_view file, int line, std::string_view message) {
      std::lock_guard guard(lock_);
      lines_.emplace_back(message);
      // Pushed under the same lock as the message, so equal indexes in both lists belong together.
      origins_.push_back(std::string(file) + ":" + std::to_string(line));
    });
  }
  ~LogRecorder() { set_error_log_recorder({}); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<std::string> origins() const {
    std::lock_guard guard(lock_);
    return origins_;
  }
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    // The origins are dropped along with the lines to keep the indexes paired.
    origins_.clear();
    return std::exchange(lines_, {});
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<std::string> origins_;
};

}  // namespace app::state_sync::test_support
