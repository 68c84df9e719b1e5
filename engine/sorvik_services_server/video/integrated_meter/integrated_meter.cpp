/*
 * Sends the encoder's messages at the pace of a byte budget that the rate control renews after
 * each interval. The meter object shares the budget, an event queue and a loss tally with a
 * detached thread, and a new network quality or a stop reaches that thread as a queued event. The
 * thread takes messages in order and spreads them over the interval; one that does not fit or
 * cannot be sent goes first in the next. At the interval's end it reports what was sent and lost
 * and stores the next budget.
 */
#include "sorvik_services_server/video/integrated_meter/integrated_meter.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace sorvik_services_server::video::integrated_meter {
namespace {

constexpr std::string_view kTarget = "sorvik_services_server::video::integrated_meter";
constexpr std::string_view kThreadName = "Meter Thread";
// The budget is in bytes per second, so an interval gets a sixtieth of it: 6,000,000 gives 100,000
// bytes, or 25,000 for each of the four slices.
constexpr std::uint64_t kIntervalsPerSecond = 60;
// An interval's bytes go out in this many slices, each waiting for its share of the interval: a
// whole interval's bytes at once would fill a link's queue of a few tens of milliseconds.
constexpr std::uint64_t kPaceSlices = 4;
constexpr std::string_view kEventMutexPoisoned = "Failed to obtain pending event mutex.";

using sorvik_net::connectivity::adapter_type_name;
using sorvik_net::protocol::Channel;

// Ends the whole process, not just the calling thread; used where the event queue's lock is
// poisoned and its events can no longer be taken.
[[noreturn]] void fatal(std::string_view text) {
  sorvik_utils::log::error(kTarget, "{}", text);
  std::abort();
}

class IntegratedMeterRateControl final : public MeterRateControl {
 public:
  IntegratedMeterRateControl(ResolvedAdapterType type, std::optional<double> initial,
                             sorvik_rate_control::integrated::RateControlOptions options)
      : control_(type, initial, std::move(options)) {}
  std::uint64_t metered_throughput(const NetworkQualityLock& quality) override {
    return control_.metered_throughput(quality);
  }
  void set_loss_share(double share) override { control_.set_loss_share(share); }
  void add_send_interval(double sent_bytes, double allowed_bytes) override {
    control_.add_send_interval(sent_bytes, allowed_bytes);
  }

 private:
  sorvik_rate_control::integrated::IntegratedRateControl control_;
};

ResolvedAdapterType connection_type_of(const NetworkQualityLock& quality) { return quality->read()->connection_type; }

std::optional<double> as_initial(std::optional<std::uint32_t> saved) {
  if (!saved) return std::nullopt;
  return static_cast<double>(*saved);
}

// The duration as the log lines show it: "1.2345s", "250ms", "12µs" or "7ns".
std::string elapsed_text(Duration elapsed) {
  const auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
  auto with_fraction = [](std::uint64_t whole, std::uint64_t fraction, int digits, std::string_view unit) {
    std::string text = std::to_string(whole);
    if (fraction != 0) {
      // Padded to the unit's full width before the trailing zeros go, so that leading zeros
      // survive: 1,050 ns has the fraction 50, which becomes 050, then 05, and gives 1.05 with the
      // microsecond sign.
      std::string digits_text = fmt::format("{:0{}}", fraction, digits);
      while (digits_text.back() == '0') digits_text.pop_back();
      text += "." + digits_text;
    }
    return text + std::string(unit);
  };
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

// What the thread owns for its life.
struct MeterState {
  std::unique_ptr<MeterRateControl> rate_control;
  std::shared_ptr<DatagramSender> datagrams;
  DisconnectedReceiver disconnected;
  // The one message held over, either over budget or handed back by a failed send. It goes out
  // before anything new is read, which keeps the encoder's order.
  std::optional<SocketSendEvent> pending_message;
  AtomicMeteredThroughput byte_budget;
  NetworkQualityLock quality;
  StateTree tree;
  ResolvedAdapterType connection_type;

  std::uint64_t max_integrated_interval_capacity() const { return byte_budget->load() / kIntervalsPerSecond; }

  void update_network_quality(NetworkQualityLock next, const RateControlFactory& rate_controls,
                              const NetworkIdentity& network) {
    quality = std::move(next);
    const ResolvedAdapterType old_type = connection_type;
    connection_type = connection_type_of(quality);
    // Starts from the throughput saved for the new connection type and network, or with no initial
    // value if none is saved; `connection_type` therefore has to be updated first. The replacement
    // is complete before the old rate control is destroyed.
    auto replacement = rate_controls(connection_type, as_initial(saved_meter(*tree, connection_type, network)));
    rate_control = std::move(replacement);  // the old one stops and joins its machine here
    sorvik_utils::log::info(kTarget, "NetMeter updated session sender and created new rate control [{}] -> [{}]",
                            adapter_type_name(old_type), adapter_type_name(connection_type));
  }
};

enum class EventOutcome { Continue, Stop };

EventOutcome take_events(PendingEvents& events, MeterState& state, const MeterOptions& options) {
  // The lock is held for the whole drain and the flag is lowered under it. As push_event raises
  // the flag under the same lock, an event is either taken here or leaves the flag raised for the
  // next look.
  auto queue = events.queue.lock();
  if (!queue) fatal(kEventMutexPoisoned);
  while (!(*queue)->empty()) {
    ThrottleEvent event = std::move((*queue)->front());
    (*queue)->pop_front();
    if (auto* update = std::get_if<UpdateNetworkQuality>(&event)) {
      sorvik_utils::log::info(kTarget, "NetMeter update_session via pending event");
      state.update_network_quality(std::move(update->quality), options.rate_controls, options.network);
    } else {
      sorvik_utils::log::info(kTarget, "NetMeter stop issued via pending event, exiting thread");
      events.pending.store(false);
      return EventOutcome::Stop;
    }
  }
  events.pending.store(false);
  return EventOutcome::Continue;
}

MeterExit run_intervals(MeterThreadInputs& inputs, MeterState& state) {
  const MeterClock& clock = *inputs.options.clock;
  Instant interval_start = clock.now();
  std::uint64_t capacity = state.max_integrated_interval_capacity();
  Ticker save_ticker(kSavePeriod, interval_start);
  std::optional<Instant> last_success;

  for (;;) {
    std::uint64_t used = 0;
    std::uint64_t sent_bytes = 0;
    std::uint64_t slice = 0;
    const std::uint64_t slice_share = capacity / kPaceSlices;
    for (;;) {
      SocketSendEvent message;
      if (state.pending_message) {
        message = std::move(*state.pending_message);
        state.pending_message.reset();
      } else {
        auto next = receive_next_encoder_msg(inputs.encoder_rx);
        if (!next) return MeterExit::EncoderQueueClosed;
        message = std::move(*next);
      }
      const std::uint64_t size = bytes_for_event(message);
      used += size;
      // A message that would overrun the interval is held for the next one, unless it is at least
      // as large as a whole interval's bytes: such a message would never fit, so it goes out
      // regardless. With a capacity of 1,000 and 900 used, a message of 200 waits and one of 1,500
      // is sent.
      if (used > capacity && size < state.max_integrated_interval_capacity()) {
        state.pending_message = std::move(message);
        break;
      }
      // The bytes ahead of this message decide its slice. With a capacity of 1,000 a slice is 250
      // bytes, so a message that begins at byte 500 waits until half the interval has passed. The
      // last slice has no upper limit here.
      while (slice + 1 < kPaceSlices && slice_share > 0 && used - size >= (slice + 1) * slice_share) {
        ++slice;
        wait_until(clock, interval_start + kIntervalLength * static_cast<std::int64_t>(slice) /
                                                static_cast<std::int64_t>(kPaceSlices));
      }
      // Looked at with a message in hand, before the send. After a network change that message
      // still goes out; on a stop it is dropped.
      if (inputs.events->pending.load() &&
          take_events(*inputs.events, state, inputs.options) == EventOutcome::Stop) {
        return MeterExit::Stopped;
      }
      auto sent = state.datagrams->send(std::move(message), kSendTimeout);
      if (sent) {
        sent_bytes += size;
        last_success = clock.now();
        if (inputs.losses) inputs.losses->add_sent(1);
        continue;
      }
      // Nothing is read from this channel but its closing: it is disconnected once the meter has
      // dropped its sender. It is asked only after a failed send.
      const auto command = inputs.command_rx.try_recv();
      if (!command && command.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
        sorvik_utils::log::info(kTarget,
                                "NetMeter's command_rx thread has disconnected (the encoder has likely shut down) - "
                                "exiting meter thread");
        return MeterExit::MeterReleased;
      }
      // The stall is measured from the last success, so this check cannot end the thread before a
      // first message has gone out.
      if (last_success) {
        const Duration since = clock.now() - *last_success;
        if (since > kSendStall) {
          sorvik_utils::log::info(
              kTarget, "No tile data or deferred tile data has been successfully sent for {}.  Exiting meter thread.",
              elapsed_text(since));
          return MeterExit::SendsStalled;
        }
      }
      sorvik_utils::log::trace(kTarget,
                               "Error sending from NetMeter - outgoing tx channel timed out, is disconnected, or "
                               "connectivity type switching in progress. Error: {}",
                               sent.error().error);
      state.pending_message = std::move(sent.error().event);
      break;
    }

    wait_until(clock, interval_start + kIntervalLength);
    const std::uint64_t budget_before = state.byte_budget->load();
    const Instant interval_end = clock.now();
    // An interval waits for the encoder as long as it takes to fill it: a light picture's are
    // long, their budget not used.
    const double allowed = static_cast<double>(capacity * kIntervalsPerSecond) *
                           std::chrono::duration<double>(interval_end - interval_start).count();
    // The allowance covers the interval's real length: a capacity of 100,000 over half a second
    // allows 3,000,000 bytes, so sending 100,000 shows a budget barely used, not one at its limit.
    // An allowance of zero says nothing about the link and is not reported.
    if (allowed > 0) state.rate_control->add_send_interval(static_cast<double>(sent_bytes), allowed);
    interval_start = interval_end;
    if (inputs.losses) state.rate_control->set_loss_share(inputs.losses->end_interval());
    const std::uint64_t next = state.rate_control->metered_throughput(state.quality);
    if (save_ticker.try_tick(interval_start)) save_meter(*state.tree, state.connection_type, next, inputs.options.network);
    state.byte_budget->store(next);
    // `budget_before` was read ahead of the store, so a new budget takes effect one interval late.
    // If it rises from 6,000,000 to 12,000,000 here, the next interval still has 100,000 bytes and
    // the one after it 200,000.
    capacity = budget_before / kIntervalsPerSecond;
  }
}

}  // namespace

// The factory keeps its own options and copies them on each call, because the thread calls it
// again for each new network quality.
RateControlFactory integrated_rate_controls(sorvik_rate_control::integrated::RateControlOptions options) {
  return [options = std::move(options)](ResolvedAdapterType type, std::optional<double> initial) {
    return std::make_unique<IntegratedMeterRateControl>(type, initial, options);
  };
}

MeterExit run_thread(MeterThreadInputs inputs) {
  const ResolvedAdapterType type = connection_type_of(inputs.quality);
  MeterExit exit;
  {
    // The inner scope destroys this state, the rate control included, before `on_exit` is called.
    MeterState state{
        .rate_control = inputs.options.rate_controls(type, as_initial(saved_meter(*inputs.tree, type, inputs.options.network))),
        .datagrams = std::move(inputs.datagrams),
        .disconnected = std::move(inputs.disconnected),
        .pending_message = std::nullopt,
        .byte_budget = inputs.byte_budget,
        .quality = inputs.quality,
        .tree = inputs.tree,
        .connection_type = type,
    };
    exit = run_intervals(inputs, state);
    sorvik_utils::log::info(kTarget, "Stopping meter.");
  }
  // Nothing of the session outlives the thread's state but what its owners still hold.
  inputs.encoder_rx = {};
  inputs.command_rx = {};
  inputs.quality.reset();
  inputs.tree.reset();
  inputs.byte_budget.reset();
  inputs.events.reset();
  // Moved out before the options are cleared, and called last, when the thread has let go of the
  // session's quality, state tree and budget.
  auto on_exit = std::move(inputs.options.on_exit);
  inputs.options = {};
  if (on_exit) on_exit(exit);
  return exit;
}

void IntegratedNetMeter::register_metered_throughput(const AtomicMeteredThroughput& budget,
                                                     const NetworkQualityLock& quality) {
  quality->write()->register_atomic_metered_throughput(Channel::Video, budget);
}

IntegratedNetMeter::IntegratedNetMeter(std::shared_ptr<DatagramSender> datagrams, NetworkQualityLock quality,
                                       DisconnectedReceiver disconnected, OutboundReceiver encoder_rx, StateTree tree,
                                       MeterOptions options)
    : byte_budget_(std::make_shared<std::atomic<std::uint64_t>>(kInitialByteBudget)),
      events_(std::make_shared<PendingEvents>()),
      losses_(std::make_shared<LossTally>()) {
  auto [command_tx, command_rx] = sorvik_utils::channel::bounded<std::monostate>(0);
  command_tx_ = std::move(command_tx);
  register_metered_throughput(byte_budget_, quality);
  auto spawn = std::exchange(options.spawn, nullptr);
  MeterThreadInputs inputs{
      .datagrams = std::move(datagrams),
      .disconnected = std::move(disconnected),
      .command_rx = std::move(command_rx),
      .encoder_rx = std::move(encoder_rx),
      .quality = std::move(quality),
      .tree = std::move(tree),
      .byte_budget = byte_budget_,
      .events = events_,
      .options = std::move(options),
      .losses = losses_,
  };
  auto body = [inputs = std::move(inputs)]() mutable { run_thread(std::move(inputs)); };
  // The handle is dropped at once: nobody joins the thread.
  sorvik_utils::thread::spawn_with(spawn, kThreadName, std::move(body));
}

IntegratedNetMeter::IntegratedNetMeter(sorvik_utils::channel::Sender<SocketSendEvent> session,
                                       NetworkQualityLock quality, DisconnectedReceiver disconnected,
                                       OutboundReceiver encoder_rx, StateTree tree, MeterOptions options)
    : IntegratedNetMeter(channel_datagram_sender(std::move(session)), std::move(quality), std::move(disconnected),
                         std::move(encoder_rx), std::move(tree), std::move(options)) {}

IntegratedNetMeter::~IntegratedNetMeter() {
  sorvik_utils::log::debug(kTarget, "meter drop(): {}. Stopping meter.", static_cast<const void*>(this));
  sorvik_utils::log::info(kTarget, "NetMeter informing meter thread to stop via pending event.");
  // Does not wait for the thread, which owns or shares what it uses and may outlive this object.
  // The command sender is dropped after this, a second sign that the thread sees when a send
  // fails.
  push_event(Stop{});
}

void IntegratedNetMeter::update_network_quality(NetworkQualityLock quality) {
  sorvik_utils::log::info(kTarget, "NetMeter::update_session_info via pending event.");
  // The new quality gets the same budget counter at once, ahead of the thread's own switch to it.
  register_metered_throughput(byte_budget_, quality);
  push_event(UpdateNetworkQuality{std::move(quality)});
}

void IntegratedNetMeter::push_event(ThrottleEvent event) {
  auto queue = events_->queue.lock();
  if (!queue) fatal(kEventMutexPoisoned);
  (*queue)->push_back(std::move(event));
  // Between sends the thread looks only at this flag and takes the lock just when it is raised, so
  // an event pushed without it would stay unread.
  events_->pending.store(true);
}

}  // namespace sorvik_services_server::video::integrated_meter
