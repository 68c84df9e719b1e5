/*
 * Remembers recent button events in a short queue and answers whether a given button and point
 * match one of them. Both record and contains drop expired entries under the lock before they use
 * the queue. The clock is passed in, so a caller can control the time.
 */
#include "platform/coregraphics/posted_event_ledger.h"

#include <cmath>

namespace platform::coregraphics {
namespace {

// Enough for any burst the renderer posts within the window.
constexpr std::size_t kCapacity = 64;

bool is_button_event(MouseEventKind kind) {
  switch (kind) {
    case MouseEventKind::LeftMouseDown:
    case MouseEventKind::LeftMouseUp:
    case MouseEventKind::RightMouseDown:
    case MouseEventKind::RightMouseUp:
    case MouseEventKind::OtherMouseDown:
    case MouseEventKind::OtherMouseUp:
      return true;
    default:
      return false;
  }
}

}  // namespace

PostedEventLedger::PostedEventLedger(Clock clock) : clock_(std::move(clock)) {}

void PostedEventLedger::record(const PostedMouse& mouse) {
  if (!is_button_event(mouse.kind)) return;
  const auto now = clock_();
  const std::lock_guard lock(lock_);
  prune(now);
  // At 64 entries the oldest makes room, so a large burst can push out an entry still within the
  // window.
  if (entries_.size() == kCapacity) entries_.pop_front();
  // The poster sends whole root pixels, truncated.
  entries_.push_back({mouse.button, static_cast<int>(mouse.x), static_cast<int>(mouse.y), now});
}

bool PostedEventLedger::contains(MouseButtonNumber button, double x, double y) const {
  const auto now = clock_();
  const std::lock_guard lock(lock_);
  prune(now);
  for (const Entry& entry : entries_) {
    // Entries hold truncated coordinates: a post at 10.7 is kept as 10 and matches a query of
    // 10.4, but not one of 10.5.
    if (entry.button == button && std::abs(entry.x - x) < 0.5 && std::abs(entry.y - y) < 0.5) return true;
  }
  return false;
}

// Stops at the first entry still in the window, relying on time order in the queue; an entry
// exactly 100 ms old stays.
void PostedEventLedger::prune(std::chrono::steady_clock::time_point now) const {
  while (!entries_.empty() && now - entries_.front().at > kWindow) entries_.pop_front();
}

PostedEventLedger& posted_event_ledger() {
  static PostedEventLedger ledger;
  return ledger;
}

}  // namespace platform::coregraphics
