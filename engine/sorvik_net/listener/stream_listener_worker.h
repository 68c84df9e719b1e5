// `StreamListenerWorker`: the thread "Stream Listener Worker" that takes the connections the QUIC
// server accepted, drops those whose adapter the connection filter ("connectivity.allowed_data_link_type")
// does not allow, and hands the rest to its owner as `ListenerEvent`s; the owner switches QUIC
// listening on and off through it.
//
// One owner thread calls `try_event`, `set_enabled` and the destructor; the object may move between
// threads before that. No call waits forever: the thread hands an event over in timed steps that
// look at the exit flag and carry out queued commands meanwhile, so neither a drop nor a
// `set_enabled` hangs on an owner that stopped taking events. At rest the thread sleeps until a
// command, a connection or the drop wakes it, not in 100 ms steps, over a source that can be
// waited on.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "sorvik_net/listener/records.h"
#include "sorvik_runtime/sorvik_runtime/store/connectivity.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"
#include "tessa_sync_quic/connection.h"
#include "tessa_sync_quic/server/listener.h"
#include "tessa_sysinfo/network.h"

namespace sorvik_runtime::store {
class GlobalState;
}

namespace sorvik_net::listener {

using sorvik_runtime::store::connectivity::AllowedDataLinkType;
using QuicAdapterType = tessa_sysinfo::network::AdapterType;

// Whether the connection filter lets a connection accepted on `adapter` through; `Unknown` passes
// every filter.
bool filter_allows(AllowedDataLinkType filter, QuicAdapterType adapter);

// A connection the QUIC server accepted, as it travels in `SocketType::PendingQuic`.
class AcceptedQuicConnection final : public PendingQuicConnection {
 public:
  explicit AcceptedQuicConnection(tessa_sync_quic::QuicConnection connection) : connection_(std::move(connection)) {}
  SocketAddress remote_addr() const override;
  const tessa_sync_quic::QuicConnection& connection() const { return connection_; }

 private:
  tessa_sync_quic::QuicConnection connection_;
};

// The QUIC connection a `PendingQuic` peer carries when this worker made it; none otherwise.
const tessa_sync_quic::QuicConnection* quic_connection_of(const PendingQuicConnection& pending);

// What the worker needs of the QUIC server: `QuicListener` in the system, a script in tests.
// Used from the worker's thread only. Errors are their display texts.
class QuicConnectionSource {
 public:
  struct Accepted {
    std::unique_ptr<PendingQuicConnection> connection;
    QuicAdapterType adapter_type = QuicAdapterType::Unknown;
  };
  virtual ~QuicConnectionSource() = default;
  // Never waits.
  virtual std::expected<std::optional<Accepted>, std::string> try_accept() = 0;
  // Adds to `select` a wait for the next connection, which it leaves for `try_accept`; false
  // when there is nothing to wait on (the worker then looks again after its command wait).
  virtual bool watch(sorvik_utils::channel::Select& select) {
    (void)select;
    return false;
  }
  virtual std::expected<void, std::string> start() = 0;
  virtual std::expected<void, std::string> stop() = 0;
};

std::unique_ptr<QuicConnectionSource> quic_listener_source(tessa_sync_quic::server::QuicListener listener);

class StreamListenerWorker {
 public:
  static constexpr std::size_t kEventCapacity = 10;
  static constexpr std::size_t kCommandCapacity = 5;
  static constexpr std::chrono::milliseconds kCommandWait{100};

  // Starts the thread over the listener; sends no command, so the listener keeps the listening
  // state it had.
  StreamListenerWorker(tessa_sync_quic::server::QuicListener listener, std::shared_ptr<sorvik_runtime::store::GlobalState> global_state);
  StreamListenerWorker(std::unique_ptr<QuicConnectionSource> source, std::shared_ptr<sorvik_runtime::store::GlobalState> global_state);
  StreamListenerWorker(StreamListenerWorker&&) noexcept = default;
  StreamListenerWorker& operator=(StreamListenerWorker&&) = delete;
  // Sets the exit flag and joins the thread.
  ~StreamListenerWorker();

  // Never waits. Nothing queued gives nothing; once the thread has ended and the queue is drained
  // it logs an ERROR on every call.
  std::optional<ListenerEvent> try_event();
  // The event channel, for an owner that waits on it beside others and then takes with try_event.
  const sorvik_utils::channel::Receiver<ListenerEvent>& events() const { return from_worker_rx_; }
  // True asks the QUIC server to start listening, false to stop; does not wait for it to happen.
  void set_enabled(bool enabled);

 private:
  sorvik_utils::channel::Receiver<ListenerEvent> from_worker_rx_;
  sorvik_utils::thread::JoinHandle<void> thread_;
  std::shared_ptr<std::atomic<bool>> exit_flag_;
  sorvik_utils::channel::Sender<bool> to_worker_tx_;
  // Released by the drop after it sets the exit flag, which wakes the resting thread.
  sorvik_utils::channel::Sender<std::monostate> stop_tx_;
};

}  // namespace sorvik_net::listener
