// `HandshakeWorker`: the thread "Handshake Worker", the listener side's intake of new tablet
// connections. It owns the handshake coordinator and the USB worker, hands every peer that the
// QUIC stream listener or the USB worker accepted to the coordinator, forwards the coordinator's
// results to its owner unchanged, and turns the QUIC server's approval events into pairing
// requests to the application: a peer is asked about at most once until the already-asked set is
// emptied (every 60 s); approved peers are stored as authorised, rejected ones blocked until the
// next launch, unanswered ones forgotten so that they are asked again, and an AutoApproved peer
// is authorised only when it is in that set. Asking never holds the thread: the request is parked
// with its own deadline while every other peer's steps go on, one prompt shows at a time, and a
// peer asking meanwhile waits its turn (a few at most; beyond them it is asked on a later attempt).
//
// Between passes the thread sleeps until one of its channels has something, its stop, or the
// already-asked set falls due; only while a prompt is out, results are held or a channel has
// closed does it look again every pass pause as well.
//
// One owner thread calls set_enabled, set_usb_listener_enabled, try_event, stop and the destructor.
// No call waits forever: commands wait only while 10 are queued, and the thread hands results over
// in timed steps that look at the exit flag, so a stop returns even when the owner stopped taking
// events.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "sorvik_net/handshake/coordinator.h"
#include "sorvik_net/listener/handshake_worker_control.h"
#include "sorvik_net/listener/pairing_approval.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_net/listener/stream_listener_worker.h"
#include "sorvik_net/listener/usb_worker.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"
#include "tessa_identity/app_info.h"
#include "tessa_sync_quic/server/approval.h"

namespace sorvik_runtime::store {
class GlobalState;
}
namespace tessa_key_store {
class TessaKeyStorage;
}

namespace sorvik_net::listener {

struct HandshakeCommand {
  enum class Kind : std::uint8_t { SetUsbListenerEnabled, SetEnabled };
  Kind kind = Kind::SetEnabled;
  bool enabled = false;
};

struct HandshakeWorkerOptions {
  // The longest wait between passes while something is followed by the clock.
  std::chrono::milliseconds pass_pause{100};
  // The longest rest before the thread looks at `now` again; none: until the already-asked set
  // falls due. For an injected clock that jumps.
  std::optional<std::chrono::milliseconds> rest_limit;
  // The already-asked set is emptied on the first pass after more than this since the last time.
  std::chrono::milliseconds forget_period{std::chrono::seconds(60)};
  // The clock of the forgetting period and of a pairing request's deadline.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::expected<UsbWorker, UsbWorkerError>()> make_usb_worker = [] { return UsbWorker::create(); };
  // For every coordinator the thread makes; an unset QUIC resolver reads the stream listener's
  // AcceptedQuicConnection.
  handshake::coordinator::CoordinatorOptions coordinator;
};

class HandshakeWorker final : public HandshakeWorkerControl {
 public:
  static constexpr std::size_t kCommandCapacity = 10;
  static constexpr std::size_t kEventCapacity = 10;
  // Pairing requests that may wait while another one's prompt is showing.
  static constexpr std::size_t kWaitingPrompts = 4;

  // Starts the thread, which creates a coordinator and a USB worker at once. Throws
  // std::system_error when the thread cannot be started.
  HandshakeWorker(std::optional<StreamListenerWorker> stream_listener,
                  std::optional<tessa_sync_quic::server::ConnectionApprovalEvents> approval_events,
                  tessa_identity::AppInfo app_info, std::shared_ptr<sorvik_runtime::store::GlobalState> global_state,
                  std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store, PairingApproval pairing_approval,
                  HandshakeWorkerOptions options = {});
  HandshakeWorker(const HandshakeWorker&) = delete;
  HandshakeWorker& operator=(const HandshakeWorker&) = delete;
  ~HandshakeWorker() override;

  // True: the stream listener listens and a coordinator runs; false: neither.
  void set_enabled(bool enabled) override;
  // True restarts the USB worker (also a running one), false stops it.
  void set_usb_listener_enabled(bool enabled) override;
  // A handshake result, if one waits. Never waits.
  std::optional<HandshakeEvent> try_event() override;
  // Sets the exit flag and joins the thread; a second call only sets the flag.
  void stop() override;

 private:
  sorvik_utils::channel::Sender<HandshakeCommand> to_worker_tx_;
  sorvik_utils::channel::Receiver<HandshakeEvent> from_worker_rx_;
  std::shared_ptr<std::atomic<bool>> exit_flag_;
  // Released by `stop` after it sets the exit flag, which wakes the resting thread.
  sorvik_utils::channel::Sender<std::monostate> stop_tx_;
  std::optional<sorvik_utils::thread::JoinHandle<void>> join_handle_;
};

// Makes the listener coordinator's handshake worker from its parts.
HandshakeWorkerFactory handshake_worker_factory(HandshakeWorkerOptions options = {});

}  // namespace sorvik_net::listener
