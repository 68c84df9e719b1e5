// The share of the meter's messages that the session reported lost, for the rate control. Loss
// reports come once per pulse (about every 50 ms) and a decision once per interval, so the share
// is taken over windows of several intervals and held until the next window ends.
#pragma once

#include <atomic>
#include <cstdint>

namespace sorvik_services_server::video::integrated_meter {

class LossTally {
 public:
  // 250 ms of 1/60 s intervals.
  static constexpr std::uint64_t kWindowIntervals = 15;

  // Any thread: messages of this service that the session reported lost.
  void add_lost(std::uint64_t messages) { lost_.fetch_add(messages, std::memory_order_relaxed); }
  // The meter's thread only, as are the two below.
  void add_sent(std::uint64_t messages) { sent_ += messages; }
  // The share (0..1) of the last complete window; called once at each interval's end.
  double end_interval();

 private:
  std::atomic<std::uint64_t> lost_{0};
  std::uint64_t lost_seen_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t intervals_ = 0;
  double share_ = 0;
};

}  // namespace sorvik_services_server::video::integrated_meter
