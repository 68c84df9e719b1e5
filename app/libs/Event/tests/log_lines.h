// The log lines an object under test writes, collected through its sink; safe from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"

namespace app::event::testing {

// Keeps only the message text of each line and lets a test count or search it.
struct LogLines {
  std::mutex lock;
  std::vector<std::string> lines;

  framework::foundation::QXLogSink sink() {
    // The sink captures this object's address, so it must outlive whatever still logs through it.
    return [this](auto, auto, auto, const std::string& m) {
      std::lock_guard guard(lock);
      lines.push_back(m);
    };
  }
  std::size_t count(const std::string& text) {
    std::lock_guard guard(lock);
    // Matches whole lines exactly; countStarting serves messages whose tail varies.
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
  }
  // Takes no lock of its own, since count locks the non-recursive mutex.
  bool has(const std::string& text) { return count(text) > 0; }
  std::size_t countStarting(const std::string& prefix) {
    std::lock_guard guard(lock);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  void clear() {
    std::lock_guard guard(lock);
    lines.clear();
  }
};

}  // namespace app::event::testing
