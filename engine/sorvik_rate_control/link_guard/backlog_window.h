// The stream link's local backlog as a rate decision reads it: the bytes waiting, and the rate at
// which the write thread handed bytes to the socket over the last quarter second. While bytes
// wait, the socket takes them only as the link carries them, so the rate over a run of samples
// that all found bytes waiting is the link's own (before such a run the socket's buffer may still
// have been filling at memory speed).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "sorvik_rate_control/link_guard/link_guard.h"

namespace sorvik_rate_control::link_guard {

// One of the write thread's samples: the engine's own, or one passed out of the library.
struct BacklogSample {
  std::chrono::steady_clock::time_point at;  // of the write thread's last write
  std::uint64_t written = 0;                 // bytes handed to the socket since the link started
  std::uint64_t waiting = 0;                 // bytes queued for the socket and not yet handed to it
};

class BacklogWindow {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr auto kWindow = std::chrono::milliseconds(250);
  // Fewer milliseconds of samples than this give no rate yet.
  static constexpr auto kLeastSpan = std::chrono::milliseconds(50);
  // No write for this long since one that left bytes waiting: the socket takes nothing.
  static constexpr auto kStall = std::chrono::milliseconds(250);
  // Waiting bytes that keep the write thread at the socket: one of its writes.
  static constexpr std::uint64_t kBusyBytes = link_guard::kBusyBytes;

  // Adds the write thread's latest sample (when new) and reads the window at `now`.
  std::optional<LocalBacklog> read(const std::optional<BacklogSample>& latest,
                                   Instant now);

 private:
  std::deque<BacklogSample> samples_;
};

}  // namespace sorvik_rate_control::link_guard
