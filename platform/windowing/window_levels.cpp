/*
 * Keeps one entry a window and sorts a copy of them on demand, by level first and then by a stamp
 * from a shared counter, so the newest stamp in a level is on top.
 */
#include "platform/windowing/window_levels.h"

#include <algorithm>

namespace platform::windowing {

void WindowLevels::setLevel(Key window, int level) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.window == window; });
  if (it != entries_.end()) {
    // The old stamp stays, so the window takes its place in the new level by when it was last
    // raised or added.
    it->level = level;
    return;
  }
  entries_.push_back({window, level, ++clock_});
}

void WindowLevels::remove(Key window) {
  std::erase_if(entries_, [&](const Entry& e) { return e.window == window; });
}

std::vector<WindowLevels::Key> WindowLevels::raise(Key window) {
  // An unknown key changes nothing, and the present order is returned.
  for (auto& entry : entries_) {
    if (entry.window == window) entry.raisedAt = ++clock_;
  }
  return order();
}

std::vector<WindowLevels::Key> WindowLevels::order() const {
  auto sorted = entries_;
  std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    return a.level != b.level ? a.level < b.level : a.raisedAt < b.raisedAt;
  });
  std::vector<Key> keys;
  keys.reserve(sorted.size());
  for (const auto& entry : sorted) keys.push_back(entry.window);
  return keys;
}

}  // namespace platform::windowing
