// Test helper: runs a link watcher on a thread of its own and records each notice with the value
// read at once ("<key> active", "<key> inactive", "<key> no-active" for a value without the
// property, "<key> none"), and whether the notices came on that thread. It may stop the watcher
// from within its first callback.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/systemconfiguration/link_watcher.h"

namespace platform::systemconfiguration::testing {

class WatchedKeys {
 public:
  explicit WatchedKeys(std::shared_ptr<LinkWatcher> watcher, bool stopInFirstCallback = false)
      : watcher_(std::move(watcher)) {
    thread_ = std::thread([this, stopInFirstCallback] {
      {
        std::lock_guard hold(lock_);
        runner_ = std::this_thread::get_id();
      }
      watcher_->run([this, stopInFirstCallback](LinkStore& store, const std::vector<std::string>& keys) {
        std::lock_guard hold(lock_);
        for (const auto& key : keys) {
          const auto value = store.copy_value(key);
          notices_.push_back(key + (!value          ? " none"
                                    : !value->active ? " no-active"
                                    : *value->active ? " active"
                                                     : " inactive"));
        }
        onThread_ = std::this_thread::get_id() == runner_;
        if (stopInFirstCallback) watcher_->stop();
        changed_.notify_all();
      });
      std::lock_guard hold(lock_);
      returned_ = true;
      changed_.notify_all();
    });
  }
  ~WatchedKeys() {
    watcher_->stop();
    thread_.join();
  }
  WatchedKeys(const WatchedKeys&) = delete;
  WatchedKeys& operator=(const WatchedKeys&) = delete;

  // The notice, after the one found by the last wait (a safety limit of 5 s).
  bool waitFor(const std::string& notice) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] {
      const auto found = std::find(notices_.begin() + static_cast<std::ptrdiff_t>(cursor_), notices_.end(), notice);
      if (found == notices_.end()) return false;
      cursor_ = static_cast<std::size_t>(found - notices_.begin()) + 1;
      return true;
    });
  }
  // run() returned.
  bool waitReturned() {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return returned_; });
  }
  std::vector<std::string> notices() {
    std::lock_guard hold(lock_);
    return notices_;
  }
  // The notices once any still owed had a moment to come.
  std::vector<std::string> noticesAfterAWhile() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return notices();
  }
  bool onThread() {
    std::lock_guard hold(lock_);
    return onThread_;
  }

 private:
  std::shared_ptr<LinkWatcher> watcher_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::thread::id runner_;
  std::vector<std::string> notices_;
  std::size_t cursor_ = 0;
  bool onThread_ = false;
  bool returned_ = false;
};

}  // namespace platform::systemconfiguration::testing
