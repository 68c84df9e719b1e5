// HandshakeCoordinator: runs the handshake of every accepted peer on a thread of its own, named
// "Handshake: <source>-<adapter type>", and reports each outcome as one HandshakeEvent::Result on
// a channel of 50 events that its owner polls with try_event. Dropping it sets the attempts' exit
// flag and joins them.
//
// Threads: new, attempt_handshake, try_event and the drop are for the owner's thread only, and none
// of them waits on the event channel (an event that finds it full waits in the coordinator). An
// attempt hands its result over in slices that look at the exit flag again, so a stopping owner
// that no longer drains never holds an attempt forever; opening or accepting an attempt's QUIC
// stream is limited to 30 s.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sorvik_net/handshake/runtime.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_utils/channel.h"
#include "tessa_identity/app_info.h"
#include "tessa_sync_quic/connection.h"

namespace sorvik_net::handshake::coordinator {

// The QUIC connection that a PendingQuic peer's connection object holds; none when it holds none.
// The listeners that make such peers know their class; the coordinator sits below them.
using QuicConnectionOf = std::function<const tessa_sync_quic::QuicConnection*(const listener::PendingQuicConnection&)>;

struct CoordinatorOptions {
  std::chrono::milliseconds waiting_pause{100};
  std::chrono::seconds stream_start_limit{30};
  // How long an attempt's hand-over waits before it looks at the exit flag again.
  std::chrono::milliseconds send_slice{100};
  // Given to every runtime; its exit_requested is replaced by the coordinator's flag.
  HandshakeServices services;
  QuicConnectionOf quic_connection_of;
};

class HandshakeCoordinator {
 public:
  static constexpr std::size_t kEventCapacity = 50;

  HandshakeCoordinator(tessa_identity::AppInfo app_info, std::shared_ptr<sorvik_runtime::store::GlobalState> global_state,
                       std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store, CoordinatorOptions options = {});
  HandshakeCoordinator(const HandshakeCoordinator&) = delete;
  HandshakeCoordinator& operator=(const HandshakeCoordinator&) = delete;
  ~HandshakeCoordinator();

  // Starts one attempt thread for the peer, or reports at once why none can start (the peer is
  // then dropped, closing its socket). Never waits for the handshake.
  void attempt_handshake(listener::AcceptedPeer peer);

  // The next Result, if one waits; reaps finished attempt threads on the way. Never waits.
  std::optional<listener::HandshakeEvent> try_event();
  // For a thread that waits for the next `try_event` to have something: the attempts' channel,
  // and whether results that found it full are held here (nothing then wakes the waiter).
  const sorvik_utils::channel::Receiver<listener::HandshakeEvent>& events() const { return event_receiver_; }
  bool holds_events() const { return !held_.empty(); }

  // Attempt threads not yet reaped.
  std::size_t worker_count() const { return workers_.size(); }

 private:
  void stop_and_wait();
  void report(listener::HandshakeEvent event);

  struct Worker {
    listener::WorkerHandle handle;
    std::string name;  // kept here: the thread's own name is forgotten as it ends
  };
  std::vector<Worker> workers_;
  tessa_identity::AppInfo app_info_;
  std::shared_ptr<sorvik_runtime::store::GlobalState> global_state_;
  std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store_;
  sorvik_utils::channel::Receiver<listener::HandshakeEvent> event_receiver_;
  sorvik_utils::channel::Sender<listener::HandshakeEvent> event_sender_;
  std::shared_ptr<std::atomic<bool>> thread_exit_flag_;
  // Reports of attempt_handshake that found the channel full; try_event gives them first.
  std::deque<listener::HandshakeEvent> held_;
  CoordinatorOptions options_;
};

// The outcome the coordinator reports for an error of the runtime.
listener::ListenerError listener_error_of(const HandshakeError& error);
// The variant name with its data in parentheses.
std::string handshake_error_debug(const HandshakeError& error);

}  // namespace sorvik_net::handshake::coordinator
