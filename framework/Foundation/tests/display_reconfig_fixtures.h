// Shared pieces of the display reconfiguration tests: displays of the display product and of
// another maker, a recording watcher, a hand-driven clock and a log sink one can wait on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Foundation/qx_cg_display_reconfig_manager.h"
#include "framework/Foundation/wait_clock.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/recording_reconfiguration_events.h"
#include "sorvik_utils/log.h"

namespace framework::foundation::testing {

using platform::coregraphics::FakeDisplay;
using platform::coregraphics::ReconfigurationReport;
using platform::coregraphics::RecordingDisplayList;
using platform::coregraphics::RecordingReconfigurationEvents;

inline constexpr DisplayId kProductDisplay = 1;
inline constexpr DisplayId kOtherDisplay = 2;
// Real sleeps never decide a result; this only bounds a broken build's hang.
inline constexpr auto kHangGuard = std::chrono::seconds(20);

inline FakeDisplay fake_display(DisplayId id, std::uint32_t vendor) {
  FakeDisplay d;
  d.id = id;
  d.screen = {id, "Display " + std::to_string(id)};
  d.vendor_number = vendor;
  return d;
}

inline std::shared_ptr<RecordingDisplayList> displays_with(std::vector<FakeDisplay> displays) {
  const DisplayId main = displays.empty() ? 0 : displays.front().id;
  return std::make_shared<RecordingDisplayList>(std::move(displays), main);
}

// Records the reports it receives, on the thread that delivers them.
class RecordingWatcher final : public QXCGDisplayReconfigObserver {
 public:
  void displayConfigurationChanged(std::uint32_t flags, DisplayId display) override {
    received.push_back({display, flags});
    if (on_report) on_report();
  }
  std::vector<ReconfigurationReport> received;
  std::function<void()> on_report;
};

// Time moves only by advance(); sleeps and timed waits end when it reaches their deadline.
class ManualWaitClock final : public WaitClock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(Duration duration) override {
    std::unique_lock lock(mutex_);
    const TimePoint until = now_ + duration;
    ++sleeps_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= until; });
  }
  bool acquire_for(std::binary_semaphore& semaphore, Duration timeout) override {
    std::unique_lock lock(mutex_);
    const TimePoint until = now_ + timeout;
    ++acquires_;
    changed_.notify_all();
    for (;;) {
      if (semaphore.try_acquire()) return true;
      if (now_ >= until) return false;
      // A release does not notify this clock: look again shortly (never decides the result).
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
  void advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    changed_.notify_all();
  }
  // Until the n-th sleep (or timed wait) since creation has begun.
  bool await_sleeps(int n) { return await([&] { return sleeps_ >= n; }); }
  bool await_acquires(int n) { return await([&] { return acquires_ >= n; }); }
  int sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  template <typename P>
  bool await(P done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, done);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{};
  int sleeps_ = 0, acquires_ = 0;
};

// Collects log messages while it lives; await() blocks until a message has been written.
class LogWatch final : public sorvik_utils::log::Sink {
 public:
  static std::shared_ptr<LogWatch> install() {
    auto watch = std::make_shared<LogWatch>();
    sorvik_utils::log::add_sink(watch);
    return watch;
  }
  void write(const sorvik_utils::log::Record& record) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(record.message);
    changed_.notify_all();
  }
  std::size_t count(const std::string& message) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(messages_.begin(), messages_.end(), message));
  }
  bool contains_text(const std::string& part) {
    std::lock_guard lock(mutex_);
    return std::any_of(messages_.begin(), messages_.end(), [&](const auto& m) { return m.find(part) != m.npos; });
  }
  bool await(const std::string& message) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard,
                             [&] { return std::find(messages_.begin(), messages_.end(), message) != messages_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

// Removes the sink at the end of a test.
struct ScopedLogWatch {
  std::shared_ptr<LogWatch> watch = LogWatch::install();
  ~ScopedLogWatch() { sorvik_utils::log::remove_sink(watch); }
  LogWatch* operator->() { return watch.get(); }
};

}  // namespace framework::foundation::testing
