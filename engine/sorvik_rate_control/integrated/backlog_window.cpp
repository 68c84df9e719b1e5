#include "sorvik_rate_control/integrated/backlog_window.h"

namespace sorvik_rate_control::integrated {

std::optional<LocalBacklog> BacklogWindow::read(
    const std::optional<sorvik_net::connectivity::SendBacklogSample>& latest, Instant now) {
  if (latest && (samples_.empty() || latest->at > samples_.back().at)) samples_.push_back(*latest);
  if (samples_.empty()) return std::nullopt;
  const auto& last = samples_.back();
  // Only samples of the last window: one from before a pause would spread a burst over the pause.
  while (last.at - samples_.front().at > kWindow) samples_.pop_front();
  const double waiting = static_cast<double>(last.waiting);
  if (now - last.at > kStall) return LocalBacklog{waiting, 0};
  const auto span = last.at - samples_.front().at;
  if (span < kLeastSpan) return std::nullopt;
  const double seconds = std::chrono::duration<double>(span).count();
  return LocalBacklog{waiting, static_cast<double>(last.written - samples_.front().written) / seconds};
}

}  // namespace sorvik_rate_control::integrated
