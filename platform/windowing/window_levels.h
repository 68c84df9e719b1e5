// Window levels as a stacking rule of our own: a window is kept above every window of a lower
// level, and among windows of one level the one raised last is on top. The registry only answers
// in which order the caller must raise its windows; it never touches a window. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::windowing {

// Levels the region's windows use: the mini window, the overlay and placeholders, alerts above them.
inline constexpr int kStatusWindowLevel = 25;
inline constexpr int kRegionWindowLevel = 26;
inline constexpr int kAboveRegionWindowLevel = 36;

class WindowLevels {
 public:
  using Key = std::uintptr_t;

  // Sets (or changes) the window's level; a new window counts as raised last within its level.
  void setLevel(Key window, int level);
  void remove(Key window);
  // The window is brought to the top of its level; returns every shown window in the order it
  // must be raised (bottom first), so that the rule holds afterwards.
  std::vector<Key> raise(Key window);
  // The current order, bottom first.
  std::vector<Key> order() const;

 private:
  struct Entry {
    Key window;
    int level;
    std::uint64_t raisedAt;
  };
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace platform::windowing
