/*
 * One thread runs passes of small steps; each pass takes at most one approval event, coordinator
 * result, QUIC client, USB client and owner command, then sleeps on a select over the channels
 * behind them. `HandshakeWorker` is the owner's handle: it makes the event, command and stop
 * channels, moves the far ends into a `HandshakeWorkerThread` and afterwards reaches it only
 * through them and the shared exit flag. Accepted clients go into the coordinator, whose results
 * return over the event channel; approval events go through `ask_about`, `prompt` and `settle`
 * into the key store. The thread's state needs no lock because only `run` and its helpers touch
 * it.
 */
#include "sorvik_net/listener/handshake_worker.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <unordered_set>

#include "sorvik_net/listener/worker_support.h"
#include "sorvik_net/overloaded.h"
#include "sorvik_utils/log.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace sorvik_net::listener {
namespace {

namespace log = sorvik_utils::log;
using handshake::coordinator::HandshakeCoordinator;
using tessa_peer_identity::AuthorizationKind;
using tessa_peer_identity::PeerId;
using tessa_sync_quic::server::ApprovalEvent;
namespace approval_event = tessa_sync_quic::server::approval_event;

constexpr std::string_view kHandshakeWorkerTarget = "sorvik_net::listener::handshake_worker";
// The USB listener is retried while usbmuxd is missing: one line a minute with the count left out.
log::RateLimit usb_listener_failures{std::chrono::minutes(1)};
constexpr std::string_view kThreadName = "Handshake Worker";

// Polynomial hash over the ID's bytes, so their order counts: bytes 1, 2 give 1 * 131 + 2 = 133,
// while 2, 1 give 263. Overflow of the unsigned sum simply wraps.
struct PeerIdHash {
  std::size_t operator()(const PeerId& id) const {
    std::size_t h = 0;
    for (auto b : id.bytes()) h = h * 131 + b;
    return h;
  }
};

// The thread's state, moved into it at start and owned by it alone.
class HandshakeWorkerThread {
 public:
  HandshakeWorkerThread(std::optional<StreamListenerWorker> stream_listener,
               std::optional<tessa_sync_quic::server::ConnectionApprovalEvents> approval_events, tessa_identity::AppInfo app_info,
               std::shared_ptr<sorvik_runtime::store::GlobalState> global_state,
               std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store, PairingApproval pairing_approval,
               HandshakeWorkerOptions options, sorvik_utils::channel::Sender<HandshakeEvent> to_owner_tx,
               sorvik_utils::channel::Receiver<HandshakeCommand> from_owner_rx, std::shared_ptr<std::atomic<bool>> exit_flag,
               sorvik_utils::channel::Receiver<std::monostate> stop_rx)
      : pairing_approval_(std::move(pairing_approval)),
        to_owner_tx_(std::move(to_owner_tx)),
        stream_listener_(std::move(stream_listener)),
        from_owner_rx_(std::move(from_owner_rx)),
        app_info_(std::move(app_info)),
        global_state_(std::move(global_state)),
        key_store_(std::move(key_store)),
        exit_flag_(std::move(exit_flag)),
        approval_events_(std::move(approval_events)),
        options_(std::move(options)),
        stop_rx_(std::move(stop_rx)) {
    // Filled in before `run`, since every coordinator is made from `options_.coordinator`. A
    // resolver set by the caller is kept.
    if (!options_.coordinator.quic_connection_of) {
      options_.coordinator.quic_connection_of =
          [](const PendingQuicConnection& c) -> const tessa_sync_quic::QuicConnection* {
        // The pointer cast gives null for another kind of pending connection, and the resolver
        // passes that null on instead of throwing.
        const auto* accepted = dynamic_cast<const AcceptedQuicConnection*>(&c);
        return accepted ? &accepted->connection() : nullptr;
      };
    }
  }

  void run() {
    log::info(kHandshakeWorkerTarget, "Starting thread: \"{}\"", kThreadName);
    make_coordinator();
    start_usb_worker();
    // Set before the first pass: a default time point is the clock's epoch, which would make the
    // set fall due at once.
    last_cleared_ = options_.now();
    for (;;) {
      forget_if_due();
      poll_approval_event();
      follow_pairing_request();
      forward_coordinator_event();
      take_quic_client();
      take_usb_client();
      take_command();
      // Read after the steps and before the wait. A stop during the pass is seen here; one that
      // comes just after this check closes the stop channel, so the wait returns and the next pass
      // ends the loop.
      if (exit_flag_->load()) break;
      wait_for_work();
    }
    log::info(kHandshakeWorkerTarget, "Exiting due to thread exit flag.");
    already_asked_.clear();
    // Open requests are dropped without `settle`, so a stop stores neither an approval nor a
    // denial for them.
    parked_.reset();
    waiting_.clear();
    usb_worker_.reset();
    coordinator_.reset();
    log::info(kHandshakeWorkerTarget, "Exiting thread: \"{}\"", kThreadName);
  }

 private:
  // The arguments are not moved from, because a later SetEnabled command may make another
  // coordinator. The new one has its own event channel, so the closed mark left by the previous
  // one must go, or the wait would not watch it.
  void make_coordinator() {
    coordinator_.emplace(app_info_, global_state_, key_store_, options_.coordinator);
    closed_.coordinator = false;
  }

  // Which channels a wait found closed: they are ready at every look, so they are left out of
  // the wait, and the passes that report them keep the pass pause.
  struct Closed {
    bool approvals = false, answers = false, coordinator = false, quic = false, usb = false, commands = false;
    bool any() const { return approvals || answers || coordinator || quic || usb || commands; }
  };

  // Until one of the channels has something, the stop, or what the clock follows falls due.
  void wait_for_work() {
    namespace ch = sorvik_utils::channel;
    ch::Select select;
    // The inner lambda's reference binds to the `closed_` field itself, not to this parameter, so
    // it is still valid when the select calls it after `watch` has returned.
    const auto watch = [&select](const auto& receiver, bool& closed) {
      if (!closed) select.ready(receiver, [&closed](bool now_closed) { closed = now_closed; });
    };
    if (approval_events_) watch(approval_events_->receiver(), closed_.approvals);
    watch(pairing_approval_.answers(), closed_.answers);
    if (coordinator_) watch(coordinator_->events(), closed_.coordinator);
    if (stream_listener_) watch(stream_listener_->events(), closed_.quic);
    if (usb_worker_) watch(usb_worker_->events(), closed_.usb);
    watch(from_owner_rx_, closed_.commands);
    // No closed mark is kept here: nothing is sent on this channel, and its closing is the signal
    // itself.
    select.ready(stop_rx_, [](bool) {});
    // States that can change without a watched channel becoming ready: a deadline passing, a
    // waiting request that found the request channel full, results the coordinator holds back.
    // They need a look every `pass_pause`.
    const bool followed = parked_ || !waiting_.empty() || (coordinator_ && coordinator_->holds_events()) || closed_.any();
    if (followed) {
      (void)select.wait_timeout(options_.pass_pause);
      return;
    }
    // The set is emptied once more than the period has passed.
    auto rest = std::chrono::ceil<std::chrono::milliseconds>(last_cleared_ + options_.forget_period - options_.now()) +
                std::chrono::milliseconds(1);
    // With a 60 s period and 12.3 s gone, the rest is 47,701 ms; the extra millisecond carries the
    // wake past the strict comparison in `forget_if_due`. When the period is already over the
    // value is negative and becomes 0, so the wait only polls.
    rest = std::max(rest, std::chrono::milliseconds(0));
    if (options_.rest_limit) rest = std::min(rest, *options_.rest_limit);
    (void)select.wait_timeout(rest);
  }

  // On failure `usb_worker_` stays empty and the USB steps are skipped. The loop does not try
  // again by itself; the next SetUsbListenerEnabled command with `enabled` true does.
  void start_usb_worker() {
    auto worker = options_.make_usb_worker();
    if (!worker) {
      usb_listener_failures.log(log::Level::Info, kHandshakeWorkerTarget, "Error while initializing USB listener: {}",
                                worker.error().debug());
      return;
    }
    usb_worker_.emplace(std::move(*worker));
    closed_.usb = false;
  }

  void forget_if_due() {
    const auto now = options_.now();
    // At exactly the period nothing happens; the set goes only beyond it. Parked and waiting
    // requests are left alone, which is why `ask_about` checks `in_line` as well as the set.
    if (now - last_cleared_ <= options_.forget_period) return;
    log::info(kHandshakeWorkerTarget, "Clearing last asked cache");
    last_cleared_ = now;
    already_asked_.clear();
  }

  // A failed store is logged and not retried here. The peer stays in `already_asked_`, so its next
  // attempt brings no new prompt while that entry lasts.
  void authorize(const tessa_peer_identity::PeerInfo& peer, AuthorizationKind kind, std::string_view failure) {
    auto stored = key_store_->authorize_peer(peer, kind);
    if (!stored) log::error(kHandshakeWorkerTarget, "{}: {}", failure, stored.error().to_string());
  }

  void poll_approval_event() {
    if (!approval_events_) return;
    auto event = approval_events_->try_next_event();
    if (!event) return;
    std::visit(Overloaded{
                   [&](const approval_event::AwaitingApproval& e) { ask_about(e.presented); },
                   [&](const approval_event::AutoApproved& e) {
                     // Membership shows that a request about this peer went through `ask_about`.
                     // Without it the event is logged and nothing is stored, which also happens
                     // once the set has been emptied in between.
                     if (!already_asked_.contains(e.stored.peer_id)) {
                       log::warn(kHandshakeWorkerTarget, "Unexpected approval event: {}", tessa_sync_quic::server::debug_string(*event));
                       return;
                     }
                     log::debug(kHandshakeWorkerTarget, "ApprovalEvent::AutoApproved -> identity_store.authorize_peer, peer info: {}",
                                e.stored.debug_string());
                     authorize(e.stored, AuthorizationKind::Authorized, "Failed to approve peer");
                   },
                   [&](const approval_event::MismatchRejected& e) {
                     log::error(kHandshakeWorkerTarget, "Can't accept client due to mismatch info: known: {} current: {}", e.mismatch.known,
                                e.mismatch.current);
                   },
                   [&](const auto&) {
                     log::warn(kHandshakeWorkerTarget, "Unexpected approval event: {}", tessa_sync_quic::server::debug_string(*event));
                   },
               },
               *event);
  }

  // Whether a prompt about `id` is showing or waiting its turn.
  bool in_line(const PeerId& id) const {
    if (parked_ && parked_->peer.peer_id == id) return true;
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const tessa_peer_identity::PeerInfo& p) { return p.peer_id == id; });
  }

  void ask_about(const tessa_peer_identity::PeerInfo& peer) {
    if (already_asked_.contains(peer.peer_id) || in_line(peer.peer_id)) {
      log::debug(kHandshakeWorkerTarget, "Already asked about pairing of peer {}, ignoring", peer.peer_id.to_string());
      return;
    }
    // Inserted before `prompt`, because a closed request channel makes `prompt` settle at once and
    // erase the entry. Inserting afterwards would bring it back and block the peer's next attempt.
    already_asked_.insert(peer.peer_id);
    log::debug(kHandshakeWorkerTarget, "Adding peerID `{}` to already asked pairing hash and requesting GUI approval", peer.peer_id.to_string());
    // Both conditions matter: after a full request channel a peer can be waiting with nothing
    // parked, and a newcomer must not overtake it.
    if (!parked_ && waiting_.empty()) {
      prompt(peer);
      return;
    }
    // One prompt at a time: the answer carries no peer of its own on the application's side.
    if (waiting_.size() >= HandshakeWorker::kWaitingPrompts) {
      log::info(kHandshakeWorkerTarget, "Pairing prompt busy, refusing to ask about peer {} now", peer.peer_id.to_string());
      // With one request parked and four waiting, a sixth peer ends here. Undoing the insertion
      // lets its next attempt be considered afresh.
      already_asked_.erase(peer.peer_id);
      return;
    }
    log::info(kHandshakeWorkerTarget, "Pairing prompt busy, peer {} waits its turn", peer.peer_id.to_string());
    waiting_.push_back(peer);
  }

  // Sends the request and parks it with its own deadline; the loop goes on meanwhile.
  void prompt(const tessa_peer_identity::PeerInfo& peer) {
    switch (pairing_approval_.ask(peer)) {
      // The deadline counts from the sending, so time spent in `waiting_` does not shorten the
      // time for an answer.
      case PairingApproval::Asked::Sent: parked_ = ParkedRequest{peer, options_.now() + pairing_approval_.answer_wait()}; return;
      // Back to the front, not the end, so the peer keeps its turn; `follow_pairing_request` tries
      // it again on the next pass.
      case PairingApproval::Asked::Full: waiting_.push_front(peer); return;
      case PairingApproval::Asked::Closed: settle(peer, PairingAnswer::NoAnswer); return;
    }
  }

  // The parked request's answer, if it came or its time ran out, then the next waiting request.
  void follow_pairing_request() {
    if (parked_) {
      auto answer = pairing_approval_.poll_answer(parked_->peer.peer_id);
      // The channel is read before the clock is checked, so an answer already there wins even when
      // the pass runs after the deadline.
      if (!answer && options_.now() >= parked_->deadline) answer = PairingAnswer::NoAnswer;
      if (!answer) return;
      // Moved out first, because `parked_.reset()` destroys the request that `settle` still needs
      // the peer from.
      const auto peer = std::move(parked_->peer);
      parked_.reset();
      settle(peer, *answer);
    } else {
      // No request is open, so whatever lies in the answer channel came too late. Taking it out
      // keeps old answers from filling the bounded channel.
      pairing_approval_.discard_late_answers();
    }
    if (parked_ || waiting_.empty()) return;
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    prompt(next);
  }

  void settle(const tessa_peer_identity::PeerInfo& peer, PairingAnswer answer) {
    switch (answer) {
      case PairingAnswer::Approved:
        // Inserted again because the set may have been emptied while the prompt was showing.
        // Without the entry, an AutoApproved event for this peer would be treated as unexpected.
        already_asked_.insert(peer.peer_id);
        log::debug(kHandshakeWorkerTarget, "ApprovalEvent::AwaitingApproval -> identity_store.authorize_peer, peer info: {}", peer.debug_string());
        authorize(peer, AuthorizationKind::Authorized, "Failed to approve peer");
        break;
      case PairingAnswer::Rejected:
        // Same reason as for an approval: if the set was emptied during the prompt, a new attempt
        // would otherwise bring up another prompt at once.
        already_asked_.insert(peer.peer_id);
        authorize(peer, AuthorizationKind::TemporarilyDenied, "Failed to deny peer");
        break;
      case PairingAnswer::NoAnswer:
        // Unanswered is not refused: the peer is asked again on its next attempt.
        log::warn(kHandshakeWorkerTarget, "Got no response for pairing request, removing from already asked list");
        already_asked_.erase(peer.peer_id);
        break;
    }
  }

  void forward_coordinator_event() {
    if (!coordinator_) return;
    auto event = coordinator_->try_event();
    if (!event) return;
    log::info(kHandshakeWorkerTarget, "Handshake worker received HSC coordinator event: {}", event->debug());
    // This can hold up the pass while the owner leaves the event channel full; pairing deadlines
    // are then looked at only after it returns. A lost owner end does not finish the thread, only
    // the exit flag does.
    const auto sent = internal::hand_over(to_owner_tx_, std::move(*event), *exit_flag_, [] {});
    if (sent == internal::HandOver::Disconnected) {
      log::error(kHandshakeWorkerTarget, "Error sending handshake coordinator event to owner thread: Disconnected");
    } else if (sent == internal::HandOver::Stopped) {
      log::warn(kHandshakeWorkerTarget, "Dropping a handshake result: the owner stopped while its channel was full");
    }
  }

  void take_quic_client() {
    if (!stream_listener_) return;
    auto event = stream_listener_->try_event();
    if (!event) return;
    log::info(kHandshakeWorkerTarget, "Handshake worker received a new QUIC connection client: {}",
              internal::accepted_peer_debug(event->new_connection));
    // The event is taken out even without a coordinator, since one left in the channel would make
    // each wait return immediately. The connection is released when this function returns.
    if (!coordinator_) {
      log::warn(kHandshakeWorkerTarget, "No active handshake coordinator - ignoring new connection from QUIC worker: {}",
                internal::accepted_peer_debug(event->new_connection));
      return;
    }
    coordinator_->attempt_handshake(std::move(event->new_connection));
  }

  void take_usb_client() {
    if (!usb_worker_) return;
    auto event = usb_worker_->try_event();
    if (!event) return;
    log::info(kHandshakeWorkerTarget, "Handshake worker received new USB client: {}", internal::accepted_peer_debug(event->peer));
    // USB and coordinator have separate switches, so the USB worker can be running while no
    // coordinator exists.
    if (!coordinator_) {
      log::warn(kHandshakeWorkerTarget, "No active handshake coordinator - ignoring new USB connection from USB worker: {}",
                internal::accepted_peer_debug(event->peer));
      return;
    }
    coordinator_->attempt_handshake(std::move(event->peer));
  }

  void take_command() {
    auto command = from_owner_rx_.try_recv();
    if (!command) {
      // The thread keeps running without its command channel; the wait stops watching it once it
      // is found closed.
      if (command.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
        log::error(kHandshakeWorkerTarget, "Error while attempting to receive command from thread owner: Disconnected");
      }
      return;
    }
    if (command->kind == HandshakeCommand::Kind::SetUsbListenerEnabled) {
      // The old worker is reset and released before a new one is made, so two USB workers never
      // exist side by side. `reset_devices` needs the live worker and therefore comes first.
      if (usb_worker_) {
        usb_worker_->reset_devices();
        usb_worker_.reset();
      }
      if (command->enabled) {
        log::info(kHandshakeWorkerTarget, "Creating new USB worker and listener.");
        start_usb_worker();
      } else {
        log::info(kHandshakeWorkerTarget, "Disabling USB worker.");
      }
      return;
    }
    // From here on the command is SetEnabled. The listener may start before the coordinator
    // exists, because its clients are picked up by this same thread in a later pass.
    if (stream_listener_) stream_listener_->set_enabled(command->enabled);
    if (command->enabled) {
      // A running coordinator is kept, so repeating the command does not interrupt handshakes
      // under way.
      if (coordinator_) {
        log::info(kHandshakeWorkerTarget, "Coordinator already exists");
      } else {
        log::info(kHandshakeWorkerTarget, "Creating new coordinator.");
        make_coordinator();
      }
      return;
    }
    if (coordinator_) {
      log::info(kHandshakeWorkerTarget, "Stopped coordinator.");
      // Results that were not yet forwarded go with the coordinator.
      coordinator_.reset();
    } else {
      log::info(kHandshakeWorkerTarget, "Coordinator already stopped.");
    }
  }

  PairingApproval pairing_approval_;
  sorvik_utils::channel::Sender<HandshakeEvent> to_owner_tx_;
  std::optional<StreamListenerWorker> stream_listener_;
  sorvik_utils::channel::Receiver<HandshakeCommand> from_owner_rx_;
  tessa_identity::AppInfo app_info_;
  std::shared_ptr<sorvik_runtime::store::GlobalState> global_state_;
  std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store_;
  std::shared_ptr<std::atomic<bool>> exit_flag_;
  std::optional<tessa_sync_quic::server::ConnectionApprovalEvents> approval_events_;
  HandshakeWorkerOptions options_;
  sorvik_utils::channel::Receiver<std::monostate> stop_rx_;
  // The coordinator and USB marks are cleared when a new one is made; the others stay set for the
  // rest of the thread's life.
  Closed closed_;

  std::optional<HandshakeCoordinator> coordinator_;
  std::optional<UsbWorker> usb_worker_;
  std::unordered_set<PeerId, PeerIdHash> already_asked_;
  std::chrono::steady_clock::time_point last_cleared_;
  struct ParkedRequest {
    tessa_peer_identity::PeerInfo peer;
    std::chrono::steady_clock::time_point deadline;
  };
  // The request whose prompt is showing, and those waiting for it to end, oldest first.
  std::optional<ParkedRequest> parked_;
  // Never longer than `kWaitingPrompts`: `ask_about` checks the size, and `prompt` puts back only
  // a request just taken out or one that found the queue empty.
  std::deque<tessa_peer_identity::PeerInfo> waiting_;
};

}  // namespace

HandshakeWorker::HandshakeWorker(std::optional<StreamListenerWorker> stream_listener,
                                 std::optional<tessa_sync_quic::server::ConnectionApprovalEvents> approval_events,
                                 tessa_identity::AppInfo app_info, std::shared_ptr<sorvik_runtime::store::GlobalState> global_state,
                                 std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store, PairingApproval pairing_approval,
                                 HandshakeWorkerOptions options)
    : exit_flag_(std::make_shared<std::atomic<bool>>(false)) {
  auto [event_tx, event_rx] = sorvik_utils::channel::bounded<HandshakeEvent>(kEventCapacity);
  auto [command_tx, command_rx] = sorvik_utils::channel::bounded<HandshakeCommand>(kCommandCapacity);
  auto [stop_tx, stop_rx] = sorvik_utils::channel::bounded<std::monostate>(1);
  to_worker_tx_ = std::move(command_tx);
  from_worker_rx_ = std::move(event_rx);
  stop_tx_ = std::move(stop_tx);
  // The thread's state takes the only event sender and command receiver, so once it is gone the
  // owner's sends fail and are logged as Disconnected.
  auto state = std::make_shared<HandshakeWorkerThread>(std::move(stream_listener), std::move(approval_events), std::move(app_info),
                                              std::move(global_state), std::move(key_store), std::move(pairing_approval),
                                              std::move(options), std::move(event_tx), std::move(command_rx), exit_flag_,
                                              std::move(stop_rx));
  join_handle_.emplace(sorvik_utils::thread::spawn_named(kThreadName, [state]() mutable {
    state->run();
    // Everything the thread owns goes with it, on its own thread.
    state.reset();
  }));
}

HandshakeWorker::~HandshakeWorker() {
  log::info(kHandshakeWorkerTarget, "drop'ing HandshakeWorker");
  stop();
  log::info(kHandshakeWorkerTarget, "drop'd HandshakeWorker ");
}

// Returns once the command is queued, not when it has taken effect. USB commands share the
// channel, so the two kinds are carried out in the order they were sent.
void HandshakeWorker::set_enabled(bool enabled) {
  log::info(kHandshakeWorkerTarget, "Enabling coordinator: {}", enabled);
  if (!to_worker_tx_.send(HandshakeCommand{HandshakeCommand::Kind::SetEnabled, enabled})) {
    log::error(kHandshakeWorkerTarget, "Failed to send cancel active workers command: Disconnected");
  }
}

void HandshakeWorker::set_usb_listener_enabled(bool enabled) {
  log::info(kHandshakeWorkerTarget, "Setting USB listener enabled: [{}]", enabled);
  if (!to_worker_tx_.send(HandshakeCommand{HandshakeCommand::Kind::SetUsbListenerEnabled, enabled})) {
    log::error(kHandshakeWorkerTarget, "Error attempting to send command to worker thread: Disconnected");
  }
}

std::optional<HandshakeEvent> HandshakeWorker::try_event() {
  auto event = from_worker_rx_.try_recv();
  if (!event) {
    if (event.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
      log::error(kHandshakeWorkerTarget, "Error trying to receive handshake event: Disconnected");
    }
    return std::nullopt;
  }
  log::info(kHandshakeWorkerTarget, "from_worker_rx: {}", event->debug());
  return std::move(*event);
}

void HandshakeWorker::stop() {
  log::info(kHandshakeWorkerTarget, "Stopping Handshake worker thread.");
  // The flag goes first: a thread woken by the closed stop channel with the flag still unset would
  // run pass after pass until it appeared.
  exit_flag_->store(true);
  stop_tx_ = {};
  if (join_handle_) {
    // The handle is taken out before the join, so a later call, such as the destructor's after an
    // explicit `stop`, finds nothing to join.
    auto handle = std::move(*join_handle_);
    join_handle_.reset();
    (void)handle.join();
  }
}

HandshakeWorkerFactory handshake_worker_factory(HandshakeWorkerOptions options) {
  // The options are copied for each worker, so one factory can make several; the parts are moved
  // and serve one worker.
  return [options = std::move(options)](HandshakeWorkerParts parts) -> std::unique_ptr<HandshakeWorkerControl> {
    return std::make_unique<HandshakeWorker>(std::move(parts.quic_worker), std::move(parts.approval_events), std::move(parts.app_info),
                                             std::move(parts.global_state), std::move(parts.key_storage),
                                             std::move(parts.pairing_approval), options);
  };
}

}  // namespace sorvik_net::listener
