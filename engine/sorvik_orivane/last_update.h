// When each part of the controller last changed, on the monotonic clock.
#pragma once

#include <chrono>

namespace sorvik_orivane::last_update {

using Instant = std::chrono::steady_clock::time_point;

struct LastUpdate {
  Instant monitor;
  Instant selection;
  Instant client_info;
  Instant target_size;

  // All four set to one clock reading.
  static LastUpdate now() {
    const Instant t = std::chrono::steady_clock::now();
    return LastUpdate{t, t, t, t};
  }
};

}  // namespace sorvik_orivane::last_update
