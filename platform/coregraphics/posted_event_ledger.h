// The mouse-button events this process posted in the last moments. XTest events of every client
// arrive through the one XTEST device, with no source process, so a reader of X input takes an
// XTEST button event as ours only when the ledger holds a post of the same button at the same root
// point within `kWindow`. Entries are kept, not consumed, so several readers may ask about one
// event. Safe from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/coregraphics/event_poster.h"

namespace platform::coregraphics {

class PostedEventLedger {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kWindow{100};

  explicit PostedEventLedger(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Keeps button presses and releases at the root point the poster sends; other kinds are ignored.
  void record(const PostedMouse& mouse);
  // Whether a post of this button (numbered as PostedMouse's) at this root point is in the window.
  bool contains(MouseButtonNumber button, double x, double y) const;

 private:
  struct Entry {
    MouseButtonNumber button;
    int x, y;
    std::chrono::steady_clock::time_point at;
  };
  void prune(std::chrono::steady_clock::time_point now) const;  // with lock_ held

  Clock clock_;
  mutable std::mutex lock_;
  mutable std::deque<Entry> entries_;
};

// The ledger the XTest poster records into.
PostedEventLedger& posted_event_ledger();

}  // namespace platform::coregraphics
