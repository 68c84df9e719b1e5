// The network meter of a started video pipeline: IntegratedNetMeter starts the detached thread
// "Meter Thread", which takes every item of one encoder's outbound queue, sends it on the session's
// datagram path in intervals of at least 1/60 s that each carry at most a sixtieth of the byte
// budget (a single larger message apart), and at each interval's end stores the rate control's next
// metered throughput in the budget. The budget is one shared atomic value that the encoder reads and
// the session's NetworkQuality record lists for channel Video.
//
// The thread reads only the receiver it was given: the queue of its own encoder, which closes when
// that encoder is gone, so a meter that outlives its service never sees another encoder's items.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_rate_control/integrated/integrated.h"
#include "sorvik_services_server/video/integrated_meter/datagram_sender.h"
#include "sorvik_services_server/video/integrated_meter/loss_tally.h"
#include "sorvik_services_server/video/integrated_meter/messages.h"
#include "sorvik_services_server/video/integrated_meter/meter_clock.h"
#include "sorvik_services_server/video/integrated_meter/saved_rates.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/sync/mutex.h"
#include "sorvik_utils/thread_spawner.h"

namespace sorvik_services_server::video::integrated_meter {

using sorvik_net::connectivity::AtomicMeteredThroughput;
using sorvik_net::connectivity::NetworkQualityLock;
using StateTree = std::shared_ptr<const GlobalState>;
using DisconnectedReceiver = sorvik_utils::channel::Receiver<std::monostate>;
using CommandReceiver = sorvik_utils::channel::Receiver<std::monostate>;

inline constexpr std::uint64_t kInitialByteBudget = 716'800;
inline constexpr Duration kSendTimeout{100'000'000};
// Without a successful send for longer than this (after an earlier one), the thread gives up.
inline constexpr Duration kSendStall{1'000'000'000};
inline constexpr Duration kSavePeriod{4'000};

struct UpdateNetworkQuality {
  NetworkQualityLock quality;
};
struct Stop {};
using ThrottleEvent = std::variant<UpdateNetworkQuality, Stop>;

// Events for the thread; the flag lets it skip the mutex while nothing waits.
struct PendingEvents {
  std::atomic<bool> pending{false};
  sorvik_utils::sync::Mutex<std::deque<ThrottleEvent>> queue;
};

// The rate control as the meter uses it: one metered throughput per interval end.
class MeterRateControl {
 public:
  virtual ~MeterRateControl() = default;
  virtual std::uint64_t metered_throughput(const NetworkQualityLock& quality) = 0;
  // The share of the messages sent lately that were reported lost, for the next decisions.
  virtual void set_loss_share(double) {}
  // The bytes the last interval sent, and the bytes the budget allowed over its length.
  virtual void add_send_interval(double /*sent_bytes*/, double /*allowed_bytes*/) {}
};
// Makes the rate control of a link, from its type and the saved rate, if any.
using RateControlFactory =
    std::function<std::unique_ptr<MeterRateControl>(ResolvedAdapterType, std::optional<double> initial_throughput)>;
// IntegratedRateControl with the given options.
RateControlFactory integrated_rate_controls(sorvik_rate_control::integrated::RateControlOptions options = {});

enum class MeterExit { EncoderQueueClosed, Stopped, MeterReleased, SendsStalled };

struct MeterOptions {
  std::shared_ptr<const MeterClock> clock = system_meter_clock();
  RateControlFactory rate_controls = integrated_rate_controls();
  // Called on the thread as its last step; for owners that must know when it has ended.
  std::function<void(MeterExit)> on_exit;
  // Starts the thread (none: spawn_named).
  sorvik_utils::thread::SpawnNamed spawn;
  // Which network a saved rate belongs to.
  NetworkIdentity network = system_network_identity();
};

struct MeterThreadInputs {
  std::shared_ptr<DatagramSender> datagrams;
  DisconnectedReceiver disconnected;  // held for the thread's life, never read
  CommandReceiver command_rx;         // its sender's release tells that the meter is gone
  OutboundReceiver encoder_rx;
  NetworkQualityLock quality;
  StateTree tree;
  AtomicMeteredThroughput byte_budget;
  std::shared_ptr<PendingEvents> events;
  MeterOptions options;
  std::shared_ptr<LossTally> losses;  // none: the rate control hears of no loss
};

// The thread's body, run to one of its exits; callable on any thread (tests run it on their own).
MeterExit run_thread(MeterThreadInputs inputs);

class IntegratedNetMeter {
 public:
  // Creates the budget at 716,800, lists it in `quality` and starts the thread, which is never
  // joined. Throws std::system_error when the thread cannot be started; nothing runs then.
  IntegratedNetMeter(std::shared_ptr<DatagramSender> datagrams, NetworkQualityLock quality,
                     DisconnectedReceiver disconnected, OutboundReceiver encoder_rx, StateTree tree,
                     MeterOptions options = {});
  // Over the session's datagram-path sender.
  IntegratedNetMeter(sorvik_utils::channel::Sender<sorvik_net::runtime::SocketSendEvent> session,
                     NetworkQualityLock quality, DisconnectedReceiver disconnected, OutboundReceiver encoder_rx,
                     StateTree tree, MeterOptions options = {});
  // Queues Stop and lets the thread end on its own.
  ~IntegratedNetMeter();
  IntegratedNetMeter(const IntegratedNetMeter&) = delete;
  IntegratedNetMeter& operator=(const IntegratedNetMeter&) = delete;

  // Lists the budget in the new record at once; the thread switches links before its next send.
  void update_network_quality(NetworkQualityLock quality);
  static void register_metered_throughput(const AtomicMeteredThroughput& budget, const NetworkQualityLock& quality);

  // The budget to hand to the encoder.
  const AtomicMeteredThroughput& byte_budget() const { return byte_budget_; }
  // Messages of this meter's encoder that the session reported lost; any thread.
  void report_lost(std::uint64_t messages) { losses_->add_lost(messages); }

 private:
  void push_event(ThrottleEvent event);

  sorvik_utils::channel::Sender<std::monostate> command_tx_;
  AtomicMeteredThroughput byte_budget_;
  std::shared_ptr<PendingEvents> events_;
  std::shared_ptr<LossTally> losses_;
};

}  // namespace sorvik_services_server::video::integrated_meter
