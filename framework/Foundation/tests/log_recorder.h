// Records the lines an object writes to its log sink, from any thread, for the tests to read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"

namespace framework::foundation::testing {

struct RecordedLine {
  QXLogLevel level;
  std::string file;
  std::string message;
};

// The lines live in a shared state that the sinks hold as well, so a sink may outlive its
// recorder. Copies of a recorder share the same lines.
class LogRecorder {
 public:
  QXLogSink sink() const {
    return [state = state_](QXLogLevel level, std::string_view file, int, const std::string& message) {
      {
        std::lock_guard held(state->lock);
        // The file name arrives as a view, so it is copied to outlast the call.
        state->lines.push_back({level, std::string(file), message});
      }
      // Notified after the lock is released, so a woken waiter can take it at once.
      state->changed.notify_all();
    };
  }

  // Returns a copy made under the lock, which callers can walk while other threads go on writing.
  std::vector<RecordedLine> lines() const {
    std::lock_guard held(state_->lock);
    return state_->lines;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(line.message);
    return out;
  }
  std::size_t count(const std::string& message) const {
    std::size_t n = 0;
    for (const auto& line : lines()) n += line.message == message ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard held(state_->lock);
    state_->lines.clear();
  }
  // Whether the message arrives within the time limit.
  bool waitFor(const std::string& message, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::unique_lock held(state_->lock);
    // Runs with the lock held, so it reads the state directly; lines() would lock the same mutex
    // again. It is also checked before the first wait, so a message already recorded counts.
    return state_->changed.wait_for(held, limit, [&] {
      for (const auto& line : state_->lines) {
        if (line.message == message) return true;
      }
      return false;
    });
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<RecordedLine> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace framework::foundation::testing
