// What the link itself says about the byte budget, beside the rate state machine's decisions. It
// needs nothing of the transport, so the application's rate control applies it as the engine's does.
//
// The machine raises the budget only on a rising throughput or a falling round-trip time. While the
// sender is held to the budget, the throughput that comes back is the budget itself, so one step of
// +8192 is the only rise the machine can see, less than either interface's threshold: on a steady
// link the machine stands still after its first decisions, whatever the link could carry. Nor does
// anything in the machine look at loss or at the queue a budget above the link builds.
//
// The guard therefore applies the machine's moves (its +8192 and -1 %) to the budget the link
// carries, and adds signals of its own:
// - queueing (the round-trip time above the least seen by more than a queue target in an echo and
//   another of the three before it, so that one late echo is not taken for a queue) or heavy loss lowers the budget
//   towards what was delivered, at most a bounded share per round trip, and a queue holds the
//   budget;
// - a link that delivered all that was sent with no queue raises it by the interface's throughput
//   threshold, the rise the machine itself counts as an improvement, a quarter of that within 10 %
//   under the level of the last cut, where the link gave out before. "All that was sent" is what
//   the sender used of the budget (the meter reports its fill), once it used kRiseFill of it: the
//   encoder keeps its output under the budget, and a loaded machine that encodes fewer frames
//   than the link could carry sends a share of any budget, a share that grows with the budget; an
//   unused budget is no sign of a full link, a queue, a backlog or loss is. Off a stream link a
//   cut's size is judged against what was used once it was most of the budget;
// - off a stream link, a cut on a standing queue (half the queue target in each of six echoes in
//   a row; a busy host's late echoes, a loopback link's, come one or two at a time) or on heavy
//   loss finds the link's level: what the link delivered then, though not under the cut's own
//   share of the budget (a short reading is not the link), lowered by the further cuts of the
//   same finding while the queue does not shrink. Rises then stop at kUnderFound of it, so the
//   budget stays under the link instead of climbing until a queue shows, which takes a budget
//   above the link; a sender that used only part of the budget, which queues the link only at a
//   budget above it, has its budget brought down to that. While the budget waits there with all of it carried, the level creeps up,
//   slowly at first and faster the longer no queue shows, so a link that got faster is found
//   again.
// On a stream link the write thread's backlog comes too, at once rather than a round trip later:
// - more than kBacklogTarget of bytes waiting (at the link's measured rate, else at the budget,
//   and at least one write's worth) is a flood: the budget goes straight under the rate the socket
//   takes them at, less what drains the excess within kDrainSeconds;
// - the rate the socket takes bytes at while they wait is the link's; with nothing waiting and no
//   queue the budget rises to 0.9 of it even when the picture needs less (rises that wait for a
//   full budget never come while the picture needs less than the link), and past it only by a
//   slow probe while the picture fills the budget (the sender used most of it, as above, and the
//   link carried that): the machine's own steps do not lift it there, and a rate read low is
//   corrected by the backlog the probe builds once past the link.
//   A budget above that level is held, not lowered: the rate a light picture's bursts measure
//   is the socket's after a pause, not the link's.
// - for the first kStartSeconds a TCP socket's kernel, which sees what the peer acknowledges,
//   bounds the link's rate, the rate a flood is judged at and the budget (to kRiseTo of it): the
//   socket's buffer takes the start's bytes at memory speed, which reads as a far faster link,
//   and a saved budget above the link would stand, a light picture never filling it. The bound is
//   the upper quartile of the kernel's estimates taken while the link was kept busy: on a token
//   bucket they spread below and above its rate, so the highest reads it high, and a burst after
//   a pause or the opening congestion window reads it low. It stands for the link's rate until
//   one is measured, and the level the budget rises to stands on it until a backlog after the
//   start measures the link (the start's own reading may be the opening window's). Later
//   estimates change nothing.
// A guard made to probe at the start (StartPhase::Probe) first grows the budget by a factor while
// the link carries all of it with no queue, the factor doubling it every kProbeDoubling seconds,
// pauses on a late echo (half the queue target) or a shortfall of what was carried, and ends at a
// queue (the one a cut answers, or a standing one), a flood or heavy loss: the budget then goes
// under what was delivered, as a cut on a queue does, and off a stream link a standing queue or
// heavy loss finds the level there. Rises of one threshold a decision take ten seconds to reach a
// 10 MB/s link from the 1 MB/s default.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorvik_rate_control::link_guard {

// What a decision step tells the caller to do with the metered throughput.
enum class ControlDecision : std::uint8_t { Decrease = 0, Increase = 1, NoChange = 2 };

// Waiting bytes that keep a stream link's write thread at the socket: one of its writes.
inline constexpr std::uint64_t kBusyBytes = 16384;

// A stream link's local backlog as a decision reads it (integrated/backlog_window.h measures it).
struct LocalBacklog {
  double waiting = 0;       // bytes
  double written_rate = 0;  // bytes per second
  // The rate over the last run of samples that found at least kBusyBytes waiting, when that run
  // spans long enough.
  std::optional<double> link_rate = std::nullopt;
};

struct LinkSample {
  double raw_rtt = 0;         // seconds
  double raw_throughput = 0;  // bytes per second delivered
  double sent = 0;            // the budget in force while it was measured
  double loss_share = 0;      // share of what was sent that was lost or sent again, 0..1
  // raw_rtt is an echo not seen by an earlier call: decisions come faster than echoes, and one
  // echo read twice is still one sample.
  bool fresh_rtt = true;
  std::optional<LocalBacklog> local = std::nullopt;  // a stream link's backlog, once measured
  // The link has a write thread's backlog, measured or not yet (a stream link).
  bool stream = false;
  // The share of the budget the sender used lately, when known.
  std::optional<double> fill = std::nullopt;
  // A TCP stream socket's kernel's delivery-rate estimates (bytes per second) taken since the
  // last decision while the socket had more to send than the link carried.
  std::vector<double> delivery_rates = {};
};

class LinkGuard {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // Steady: rises of the throughput threshold from the start. Probe: a growing start (above).
  enum class StartPhase : std::uint8_t { Steady, Probe };

  // Queueing above this many seconds over the least round-trip time is congestion.
  static constexpr double kQueueTarget = 0.010;
  // A loss share above this is congestion; random loss below it is tolerated.
  static constexpr double kLossAlarm = 0.10;
  // Shares of the budget one cut removes at least and at most.
  static constexpr double kLeastCut = 0.02;
  static constexpr double kMostCut = 0.15;
  // Cuts aim this far under what was delivered.
  static constexpr double kUnderDelivered = 0.95;
  // Delivered at least this share of what was sent (loss apart) counts as carried.
  static constexpr double kCarried = 0.98;
  // Off a stream link, a sender that used this share of the budget wanted more: the encoder keeps
  // its output under the budget, at 0.8-0.9 of it while it drops frames for want of bytes.
  static constexpr double kFilled = 0.75;
  // Below a measured link rate, a sender that used this share of the budget tries a rise: what it
  // sends grows with the budget when it is the machine, not the picture, that holds it back.
  static constexpr double kRiseFill = 0.4;
  // Seconds of waiting bytes (at the rate the socket takes them) that make a flood.
  static constexpr double kBacklogTarget = 0.050;
  // A flood's excess drains within this many seconds, the budget kept at least this share of the rate.
  static constexpr double kDrainSeconds = 0.5;
  static constexpr double kLeastDrainShare = 0.25;
  // The share of the link's rate the budget rises to without a probe, and a probe's step above it
  // per decision.
  static constexpr double kRiseTo = 0.9;
  static constexpr double kProbeShare = 0.001;
  // Rises stop at this share of the level found; a cut within kSameFinding of the last one is part
  // of the same finding.
  static constexpr double kUnderFound = 0.98;
  static constexpr std::chrono::milliseconds kSameFinding{1000};
  // The found level's creep while held under it: this share a second, doubling every
  // kCreepDoubling seconds held.
  static constexpr double kCreepPerSecond = 0.0001;
  static constexpr double kCreepDoubling = 20;
  // Seconds from the first stream sample in which the kernel's estimates bound the link's rate,
  // and how many of them make a bound.
  static constexpr double kStartSeconds = 4;
  static constexpr std::size_t kLeastStartEstimates = 10;

  // Seconds in which the probe doubles the budget, and the most its end cuts at once.
  static constexpr double kProbeDoubling = 0.5;
  static constexpr double kProbeEndMostCut = 0.3;

  // raise_step: the interface's throughput threshold, bytes per second.
  explicit LinkGuard(double raise_step, StartPhase start = StartPhase::Steady)
      : raise_step_(raise_step), probing_(start == StartPhase::Probe) {}

  // The budget after one decision: `current` moved by the machine's step for `decision`, then by
  // the link's signals; within [floor, cap].
  double next(ControlDecision decision, double current, const LinkSample& sample, Instant now);

  std::optional<double> least_rtt() const { return least_rtt_; }
  // The link's rate as measured while the sender filled it.
  std::optional<double> link_rate() const { return link_rate_; }
  // The level a queue found the link at, off a stream link.
  std::optional<double> found_level() const { return found_; }
  // How many times a queue (or heavy loss) found the link, the cuts of one finding counted once.
  std::uint64_t findings() const { return findings_; }
  // The bound the kernel's estimates set on the link's rate at the start, while it applies.
  std::optional<double> start_bound() const { return start_bound_; }
  // The last start bound, while the level the budget rises to still stands on it.
  std::optional<double> start_reference() const { return start_reference_; }
  // The start's probe still grows the budget.
  bool probing() const { return probing_; }

 private:
  // Off a stream link, a cut from `current` on a queue or heavy loss, with `delivered` bytes a
  // second arriving of the `sent_share` of the budget sent and a round trip of `rtt`: the level found.
  void find_level(double current, double delivered, double rtt, double sent_share, Instant now);
  // The start's bound from the kernel's estimates, kept only within kStartSeconds of the first
  // stream sample.
  void update_start_bound(bool stream, const std::vector<double>& estimates, Instant now);

  double raise_step_;
  bool probing_;
  std::optional<double> least_rtt_;
  std::uint8_t queue_history_ = 0;  // the last four fresh echoes, the latest in bit 0: 1 = queued
  std::uint8_t standing_history_ = 0;  // the last eight: 1 = queued by half the queue target
  std::optional<Instant> hold_until_;
  std::optional<double> last_cut_from_;
  std::optional<double> link_rate_;
  std::optional<double> found_;
  std::optional<Instant> last_cut_at_;
  double rtt_at_last_cut_ = 0;
  std::optional<Instant> last_call_at_;
  double held_seconds_ = 0;  // held under the found level since it was found
  std::uint64_t findings_ = 0;
  std::optional<Instant> stream_since_;
  std::vector<double> start_estimates_;
  std::optional<double> start_bound_;
  // The last start bound, until a backlog after the start measures the link.
  std::optional<double> start_reference_;
};

}  // namespace sorvik_rate_control::link_guard
