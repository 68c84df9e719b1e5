#include "sorvik_services_server/video/integrated_meter/loss_tally.h"

#include <algorithm>

namespace sorvik_services_server::video::integrated_meter {

double LossTally::end_interval() {
  if (++intervals_ < kWindowIntervals) return share_;
  intervals_ = 0;
  const std::uint64_t lost = lost_.load(std::memory_order_relaxed);
  const std::uint64_t reported = lost - lost_seen_;
  lost_seen_ = lost;
  // Reports lag the sends by a round trip; a window that sent nothing has nothing to judge.
  share_ = sent_ > 0 ? std::min(1.0, static_cast<double>(reported) / static_cast<double>(sent_)) : 0.0;
  sent_ = 0;
  return share_;
}

}  // namespace sorvik_services_server::video::integrated_meter
