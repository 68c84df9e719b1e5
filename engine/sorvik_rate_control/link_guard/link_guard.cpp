#include "sorvik_rate_control/link_guard/link_guard.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

namespace sorvik_rate_control::link_guard {
namespace {

constexpr double kMachineStep = 8192;
constexpr double kMachineCut = 0.01;
constexpr double kCap = 104'857'600;
constexpr double kFloor = 102'400;
// A cut waits a round trip for the queue to answer the last one, at least and at most this long:
// the round trip of a queue of seconds (a stream socket's buffer) must not slow the cuts that
// drain it.
constexpr double kLeastHoldSeconds = 0.050;
constexpr double kMostHoldSeconds = 0.200;
constexpr double kNearLastCut = 0.9;
constexpr double kLinkRateWeight = 0.2;
constexpr double kLeastProbe = 1024;
// A pause between decisions creeps the found level by no more than this many seconds' worth, and
// the creep never runs faster than this share a second.
constexpr double kMostCreepSeconds = 0.1;
constexpr double kMostCreepPerSecond = 0.05;
// A queue of this many seconds in each of the last six fresh echoes is a standing one.
constexpr double kStandingQueue = 0.005;
constexpr std::uint8_t kStandingMask = 0x3F;

double seconds(LinkGuard::Instant::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

double LinkGuard::next(ControlDecision decision, double current, const LinkSample& s, Instant now) {
  if (s.raw_rtt > 0 && (!least_rtt_ || s.raw_rtt < *least_rtt_)) least_rtt_ = s.raw_rtt;
  const double since_last = last_call_at_ ? std::clamp(seconds(now - *last_call_at_), 0.0, kMostCreepSeconds) : 0;
  last_call_at_ = now;
  double budget = current;
  if (decision == ControlDecision::Increase) budget += kMachineStep;
  if (decision == ControlDecision::Decrease) budget -= kMachineCut * budget;

  const bool stream = s.stream || s.local;
  const double loss = std::clamp(std::isfinite(s.loss_share) ? s.loss_share : 0.0, 0.0, 1.0);
  update_start_bound(stream, s.delivery_rates, now);
  auto bounded = [&](double r) { return start_bound_ ? std::min(r, *start_bound_) : r; };
  if (s.local) {
    const double rate = bounded(s.local->written_rate);
    const double waiting = s.local->waiting;
    if (const auto measured = s.local->link_rate) {
      link_rate_ = link_rate_ ? *link_rate_ + kLinkRateWeight * (*measured - *link_rate_) : *measured;
      // A backlog after the start measured the link as it is: the start's bound no longer counts.
      if (!start_bound_) start_reference_.reset();
    }
    if (start_bound_) start_reference_ = start_bound_;
    // Bounded at the start; with nothing measured yet (a budget corrected before its flood came)
    // the bound stands for it, so that the machine's steps do not carry the budget past the link.
    if (start_bound_) link_rate_ = std::min(link_rate_.value_or(*start_bound_), *start_bound_);
    // Judged at the link's rate once known, else at the budget the link is thought to carry: a
    // picture's burst taken at once by an idle link is no flood, however low the rate of the
    // picture before it. A socket that takes nothing while bytes wait is one at any size.
    const double drains_at = rate > 0 ? std::max({rate, link_rate_.value_or(current)}) : 0;
    if (waiting >= kBusyBytes && waiting > kBacklogTarget * drains_at) {
      const double excess = waiting - kBacklogTarget * drains_at;
      const double drained = kUnderDelivered * rate - excess / kDrainSeconds;
      last_cut_from_ = current;
      probing_ = false;
      return std::max(kFloor, std::min(current, std::max(drained, kLeastDrainShare * rate)));
    }
  }
  const double queue = least_rtt_ && s.raw_rtt > 0 ? s.raw_rtt - *least_rtt_ : 0;
  const bool queued = queue > kQueueTarget;
  if (s.fresh_rtt) {
    queue_history_ = static_cast<std::uint8_t>(((queue_history_ << 1) | (queued ? 1 : 0)) & 0xF);
    standing_history_ = static_cast<std::uint8_t>((standing_history_ << 1) | (queue > kStandingQueue ? 1 : 0));
  }
  // A queued echo with another among the three before it: a light picture's bursts queue only
  // some of the echoes, with idle ones between, when the budget they are paced at is above the
  // link. Only a new echo adds to the evidence; an old one read again holds the budget.
  const bool queue_confirmed = s.fresh_rtt && queued && std::popcount(static_cast<unsigned>(queue_history_ & 0xE)) >= 1;
  const bool congested = queue_confirmed || loss > kLossAlarm;
  // Delivered as a share of what was sent, with the lost share put back: loss is judged on its own.
  const double carried = s.sent > 0 && loss < 1 ? s.raw_throughput / (s.sent * (1 - loss)) : 0;
  // Judged against what the sender used of the budget, once it used most of it: the encoder's
  // output stays under the budget, at 0.8-0.9 of one it is short of, so a budget filled to kCarried
  // never comes while the picture wants more and the link carries it all. A stream link's rises
  // below its measured rate take all of the budget carried; its probe past it takes this.
  const double fill_used = s.fill ? std::max(*s.fill, kFilled) : 1.0;
  const bool carried_what_was_used = (!s.fill || *s.fill >= kFilled) && carried >= kCarried * fill_used;
  const double used = stream ? 1.0 : fill_used;
  // Rises under the link judge what it carried against what the sender used, on a stream link too,
  // once the sender used enough of the budget that a rise is tried: a machine that encodes fewer
  // frames than the link could carry sends a share of any budget, and a budget it leaves unused
  // is no sign of a full link (a queue, a backlog or loss is).
  const double sent_share = s.fill ? *s.fill : 1.0;
  const bool all_carried = sent_share >= kRiseFill && carried >= kCarried * sent_share;

  // The link's measured rate takes over from the probe: the rise to kRiseTo of it below.
  if (probing_ && link_rate_ && s.local) probing_ = false;
  const bool standing = (standing_history_ & kStandingMask) == kStandingMask;
  if (probing_) {
    // A busy host's late echoes (a loopback link's) come one or two at a time: they only pause it.
    if (congested || standing) {
      probing_ = false;
      const double cut =
          std::clamp(1 - kUnderDelivered * std::min(carried / used, 1.0) * (1 - loss), kLeastCut, kProbeEndMostCut);
      budget = std::min(budget, current * (1 - cut));
      last_cut_from_ = current;
      if (!stream && (standing || loss > kLossAlarm)) find_level(current, s.raw_throughput, s.raw_rtt, sent_share, now);
      const double hold = std::clamp(s.raw_rtt, kLeastHoldSeconds, kMostHoldSeconds);
      hold_until_ = now + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(hold));
    } else if (all_carried && queue <= kStandingQueue && decision != ControlDecision::Decrease) {
      budget = std::max(budget, current * std::exp2(since_last / kProbeDoubling));
    }
  } else if (congested) {
    if (!hold_until_ || now >= *hold_until_) {
      const double cut =
          std::clamp(1 - kUnderDelivered * std::min(carried / used, 1.0) * (1 - loss), kLeastCut, kMostCut);
      budget = current * (1 - cut);
      last_cut_from_ = current;
      // Only a standing queue finds the link: a busy host's late echoes (a loopback link's) come
      // one or two at a time.
      if (!stream && (standing || loss > kLossAlarm)) find_level(current, s.raw_throughput, s.raw_rtt, sent_share, now);
      const double hold = std::clamp(s.raw_rtt, kLeastHoldSeconds, kMostHoldSeconds);
      hold_until_ = now + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(hold));
    } else {
      // Waiting for the last cut to reach the queue: no rise meanwhile.
      budget = std::min(budget, current);
    }
  } else if (queued) {
    budget = std::min(budget, current);  // one late echo, or the start of a queue: no rise
  } else if (link_rate_ && s.local) {
    // The link's rate is known: up to 0.9 of it whatever the picture needs, past that only by a
    // slow probe while the picture fills the budget, whatever the machine asks.
    // A picture fills the budget when the link carried what its sender used: a rate read low (a
    // burst after a pause, a low start bound) would otherwise hold the budget under it for good.
    // A start's reading under the kernel's bound (the window still opening) stands until a later
    // backlog measures the link: a sender that never fills the budget builds none, and would be
    // held under a rate read low for good.
    const double ceiling = kRiseTo * std::max(*link_rate_, start_reference_.value_or(0));
    if (carried_what_was_used && current >= ceiling && decision != ControlDecision::Decrease) {
      budget = current + std::max(kProbeShare * *link_rate_, kLeastProbe);
    } else if (current < ceiling && decision != ControlDecision::Decrease) {
      budget = std::min(current + raise_step_, ceiling);
    } else {
      // Above the ceiling with the picture short of the budget: held, the machine's cut apart. The
      // rate a light picture's bursts measure is the socket's after a pause (its window not yet
      // open), not the link's, so it only stops rises; a queue or a flood lowers the budget.
      budget = std::min(budget, current);
    }
  } else if (all_carried && decision != ControlDecision::Decrease) {
    // Under it only: past the level of the last cut the link has not given out yet.
    const bool near_last_cut = last_cut_from_ && current > kNearLastCut * *last_cut_from_ && current < *last_cut_from_;
    budget = std::max(budget, current + (near_last_cut ? raise_step_ / 4 : raise_step_));
  }
  if (found_ && !stream) {
    const double stop = kUnderFound * *found_;
    if (budget > current && budget > stop) {
      // Held under the level with all of it carried and no queue: the link may have got faster.
      if (all_carried) {
        held_seconds_ += since_last;
        const double rate = std::min(kMostCreepPerSecond, kCreepPerSecond * std::exp2(held_seconds_ / kCreepDoubling));
        *found_ *= 1 + rate * since_last;
      }
      budget = std::max(current, std::min(budget, stop));
    }
    // Left above the level by the finding's cuts: a sender that uses part of the budget queues the
    // link only at a budget above it, and no later queue brings that budget down (one that fills it
    // is brought down by the queue).
    if (sent_share < kFilled) budget = std::min(budget, kUnderFound * *found_);
  }
  if (budget > current) budget = std::max(current, std::min(budget, kCap));
  // A start above what the link delivers: a saved budget, or one a memory-speed reading raised.
  if (start_bound_ && budget > *start_bound_) budget = kRiseTo * *start_bound_;
  return std::max(kFloor, budget);
}

void LinkGuard::update_start_bound(bool stream, const std::vector<double>& estimates, Instant now) {
  if (stream && !stream_since_) stream_since_ = now;
  if (!stream_since_ || seconds(now - *stream_since_) > kStartSeconds) {
    start_bound_.reset();
    start_estimates_.clear();
    return;
  }
  const std::size_t before = start_estimates_.size();
  for (double e : estimates) {
    if (std::isfinite(e) && e > 0) start_estimates_.push_back(e);
  }
  if (start_estimates_.size() == before || start_estimates_.size() < kLeastStartEstimates) return;
  std::vector<double> sorted = start_estimates_;
  const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 3 / 4);
  std::nth_element(sorted.begin(), at, sorted.end());
  start_bound_ = *at;
}

void LinkGuard::find_level(double current, double delivered, double rtt, double sent_share, Instant now) {
  // A reading short of the cut's own share of what was sent is a short measurement, not the link.
  // Loss is not put back: a full queue's drops would read as carried.
  const double level = std::min(current, std::max(delivered, (1 - kMostCut) * current * sent_share));
  const bool same_finding = last_cut_at_ && now - *last_cut_at_ <= kSameFinding;
  if (!found_ || !same_finding) {
    found_ = level;
    ++findings_;
  } else if (rtt >= rtt_at_last_cut_) {
    // The queue still grows or holds at a further cut: the link is lower yet. A shrinking one
    // drains what the budget before sent; it says nothing new of the link.
    found_ = std::min(*found_, level);
  }
  last_cut_at_ = now;
  rtt_at_last_cut_ = rtt;
  held_seconds_ = 0;
}

}  // namespace sorvik_rate_control::link_guard
