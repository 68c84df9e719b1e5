#include "sorvik_rate_control/link_guard/backlog_window.h"

#include <iterator>

namespace sorvik_rate_control::link_guard {

std::optional<LocalBacklog> BacklogWindow::read(
    const std::optional<BacklogSample>& latest, Instant now) {
  if (latest && (samples_.empty() || latest->at > samples_.back().at)) samples_.push_back(*latest);
  if (samples_.empty()) return std::nullopt;
  const auto& last = samples_.back();
  // Only samples of the last window: one from before a pause would spread a burst over the pause.
  while (last.at - samples_.front().at > kWindow) samples_.pop_front();
  // The waiting bytes are counted at each look; the rest is of the last write.
  const double waiting = latest ? static_cast<double>(latest->waiting) : static_cast<double>(last.waiting);
  if (now - last.at > kStall) {
    // Bytes waited at the last write and nothing was written since: the socket takes nothing. With
    // nothing waiting then, the thread was idle and its rate says nothing yet.
    if (last.waiting >= kBusyBytes) return LocalBacklog{waiting, 0};
    return std::nullopt;
  }
  const auto span = last.at - samples_.front().at;
  if (span < kLeastSpan) return std::nullopt;
  auto rate = [](const BacklogSample& from,
                 const BacklogSample& to) {
    return static_cast<double>(to.written - from.written) / std::chrono::duration<double>(to.at - from.at).count();
  };
  LocalBacklog local{waiting, rate(samples_.front(), last)};
  auto busy = samples_.rbegin();
  while (std::next(busy) != samples_.rend() && std::next(busy)->waiting >= kBusyBytes) ++busy;
  if (busy->waiting >= kBusyBytes && last.waiting >= kBusyBytes && last.at - busy->at >= kLeastSpan) local.link_rate = rate(*busy, last);
  return local;
}

}  // namespace sorvik_rate_control::link_guard
