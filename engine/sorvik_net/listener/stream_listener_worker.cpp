/*
 * Runs a thread that accepts QUIC connections, filters them by adapter type and queues the allowed
 * ones for the owner, while start and stop commands travel the other way. Each pass reads the
 * filter, tries one accept, looks at the exit flag and then sleeps until there is work. A third
 * channel never carries a message: closing it is what wakes the sleeping thread. After
 * construction only the thread touches the connection source, so the source needs no lock.
 */
#include "sorvik_net/listener/stream_listener_worker.h"

#include "sorvik_net/handshake/quic.h"
#include "sorvik_net/listener/worker_support.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::listener {

namespace log = sorvik_utils::log;

namespace {

constexpr std::string_view kStreamListenerWorkerTarget = "sorvik_net::listener::stream_listener_worker";
constexpr std::string_view kStreamListenerWorkerThreadName = "Stream Listener Worker";

class QuicListenerSource final : public QuicConnectionSource {
 public:
  explicit QuicListenerSource(tessa_sync_quic::server::QuicListener listener) : listener_(std::move(listener)) {}

  // Keeps three outcomes apart: an error text, success with an empty optional when nothing is
  // waiting, and success with a connection.
  std::expected<std::optional<Accepted>, std::string> try_accept() override {
    auto accepted = listener_.try_accept();
    if (!accepted) return std::unexpected(accepted.error().to_string());
    if (!*accepted) return std::optional<Accepted>();
    // Read before the next line moves the connection away; braced initialisers run left to right,
    // so asking there would query a moved-from object.
    const auto adapter = (*accepted)->adapter_type();
    return std::optional<Accepted>(Accepted{std::make_unique<AcceptedQuicConnection>(std::move(**accepted)), adapter});
  }
  // Once the task has ended the queue is ready at every look; the worker then paces its failing
  // accepts with its command wait instead of spinning on it.
  bool watch(sorvik_utils::channel::Select& select) override {
    if (ended_) return false;
    // When the queue closes, this wait still returns once and the callback sets ended_; the next
    // watch then reports false and the worker falls back to its timed wait.
    select.ready(listener_.accepted(), [this](bool closed) { ended_ = closed; });
    return true;
  }
  std::expected<void, std::string> start() override { return text_of(listener_.start()); }
  std::expected<void, std::string> stop() override { return text_of(listener_.stop()); }

 private:
  static std::expected<void, std::string> text_of(std::expected<void, tessa_sync_quic::Error> result) {
    if (!result) return std::unexpected(result.error().to_string());
    return {};
  }

  tessa_sync_quic::server::QuicListener listener_;
  bool ended_ = false;
};

// Everything the thread works with. The exit flag is shared with the owner, while the channel ends
// are held here alone, so releasing this object is what the owner sees as a disconnect.
struct StreamListenerWorkerThread {
  std::unique_ptr<QuicConnectionSource> source;
  std::shared_ptr<std::atomic<bool>> exit_flag;
  std::shared_ptr<sorvik_runtime::store::GlobalState> global_state;
  sorvik_utils::channel::Sender<ListenerEvent> events;
  sorvik_utils::channel::Receiver<bool> commands;
  sorvik_utils::channel::Receiver<std::monostate> stop;

  // A failure is only logged: the owner is not told, the thread carries on, and a later command
  // can try again.
  void apply(bool enabled) {
    if (enabled) {
      if (auto r = source->start(); !r) log::error(kStreamListenerWorkerTarget, "Failed to start QUIC listeners: {}", r.error());
    } else {
      if (auto r = source->stop(); !r) log::error(kStreamListenerWorkerTarget, "Failed to stop QUIC listeners: {}", r.error());
    }
  }

  // False when the thread must end.
  bool try_new_connection(AllowedDataLinkType filter) {
    // A failed accept, an empty queue and a filtered connection all keep the thread alive; only a
    // hand-over that did not succeed ends it.
    auto accepted = source->try_accept();
    if (!accepted) {
      log::error(kStreamListenerWorkerTarget, "Error trying to accept: {}", accepted.error());
      return true;
    }
    if (!*accepted) return true;
    auto [connection, adapter] = std::move(**accepted);
    // The text is taken now because the connection is later moved into the peer, yet the log lines
    // still need the address.
    const auto address = connection->remote_addr().to_string();
    log::info(kStreamListenerWorkerTarget, "accepted listener. remote peer addr: {}", address);
    if (!filter_allows(filter, adapter)) {
      log::warn(kStreamListenerWorkerTarget, "Socket({}) isn't allowed by filter: socket is {} but we allow: {}", address, tessa_sysinfo::network::to_string(adapter),
                sorvik_runtime::store::connectivity::name(filter));
      // Returning destroys the local connection, which drops it; the owner gets no event about it.
      return true;
    }
    log::info(kStreamListenerWorkerTarget, "/conn Accepting connection for QUIC client: {}, adapter type: {}", address, tessa_sysinfo::network::to_string(adapter));
    AcceptedPeer peer;
    // Must come before the next line, which moves the connection out and leaves the pointer null.
    peer.peer_identifier = PeerIdentifier::address(connection->remote_addr());
    peer.socket.value = SocketType::PendingQuic{std::move(connection)};
    peer.our_role = session::Role::Server;
    peer.connectivity_source = ConnectivitySource::ListenerQUIC;
    log::info(kStreamListenerWorkerTarget, "New incoming client connection.  Informing listener coordinator: {}", internal::accepted_peer_debug(peer));
    // While the owner's queue is full the thread keeps carrying out its commands, so a
    // `set_enabled` waiting for room never waits on an owner that waits on it.
    const auto outcome = internal::hand_over(events, ListenerEvent{std::move(peer)}, *exit_flag, [this] {
      // Takes at most one command per call and ignores both an empty and a closed channel; a
      // closed one is noticed later in wait_for_work.
      if (auto command = commands.try_recv()) apply(*command);
    });
    if (outcome == internal::HandOver::Disconnected) {
      log::error(kStreamListenerWorkerTarget, "Error sending event to owner, exiting thread: sending on a disconnected channel");
      return false;
    }
    // Any outcome but Sent ends the thread as well, though without an error line.
    return outcome == internal::HandOver::Sent;
  }

  // Carries out one command, or returns once a connection is queued or the drop has set the exit
  // flag; false when the thread must end.
  bool wait_for_work() {
    bool go_on = true;
    sorvik_utils::channel::Select select;
    select.recv(commands, [&](std::expected<bool, sorvik_utils::channel::RecvError> command) {
      // An error means that the sending end is gone and no command can follow, so the thread ends
      // instead of waking on the closed channel over and over.
      if (!command) {
        log::info(kStreamListenerWorkerTarget, "Command channel gone, exiting thread");
        go_on = false;
        return;
      }
      apply(*command);
    });
    // Becomes ready when the owner releases its end. The handler leaves go_on true, so the loop
    // makes one more accept attempt and then ends at its exit flag check.
    select.recv(stop, [](std::expected<std::monostate, sorvik_utils::channel::RecvError>) {});
    // A watched source wakes the wait by itself. Without one nothing announces a new connection,
    // so the wait is capped at 100 ms and the next pass looks again.
    if (source->watch(select)) {
      select.wait();
    } else {
      (void)select.wait_timeout(StreamListenerWorker::kCommandWait);
    }
    return go_on;
  }

  void run() {
    log::info(kStreamListenerWorkerTarget, "Starting thread: {}", internal::quoted_thread_name());
    for (;;) {
      // Read afresh after each sleep, so a changed setting applies to the next accept; connections
      // already handed over are not checked again.
      const auto filter = global_state->connectivity.allowed_data_link_type();
      if (!try_new_connection(filter)) break;
      // Needed before resting: a closed stop channel stays ready, so without this check the loop
      // would keep turning and the destructor's join would not return.
      if (exit_flag->load()) break;
      if (!wait_for_work()) break;
    }
    log::info(kStreamListenerWorkerTarget, "Exiting thread: {}", internal::quoted_thread_name());
  }
};

}  // namespace

bool filter_allows(AllowedDataLinkType filter, QuicAdapterType adapter) {
  // Tested before the filter, so an unidentified adapter passes even under EthernetOnly.
  if (adapter == QuicAdapterType::Unknown) return true;
  switch (filter) {
    case AllowedDataLinkType::Any: return true;
    case AllowedDataLinkType::WifiOnly: return adapter == QuicAdapterType::WiFi;
    case AllowedDataLinkType::EthernetOnly: return adapter == QuicAdapterType::Ethernet;
    case AllowedDataLinkType::ThunderboltOnly: return adapter == QuicAdapterType::Thunderbolt;
    case AllowedDataLinkType::USBOnly: return adapter == QuicAdapterType::USB;
  }
  // A filter value outside the enumerators refuses every identified adapter.
  return false;
}

SocketAddress AcceptedQuicConnection::remote_addr() const { return handshake::to_socket_address(connection_.remote_addr()); }

// The result is borrowed from `pending` and valid only while that object lives. Another
// implementation of the interface gives null, so callers must check.
const tessa_sync_quic::QuicConnection* quic_connection_of(const PendingQuicConnection& pending) {
  const auto* accepted = dynamic_cast<const AcceptedQuicConnection*>(&pending);
  return accepted ? &accepted->connection() : nullptr;
}

std::unique_ptr<QuicConnectionSource> quic_listener_source(tessa_sync_quic::server::QuicListener listener) {
  return std::make_unique<QuicListenerSource>(std::move(listener));
}

StreamListenerWorker::StreamListenerWorker(tessa_sync_quic::server::QuicListener listener,
                                           std::shared_ptr<sorvik_runtime::store::GlobalState> global_state)
    : StreamListenerWorker(quic_listener_source(std::move(listener)), std::move(global_state)) {}

StreamListenerWorker::StreamListenerWorker(std::unique_ptr<QuicConnectionSource> source,
                                           std::shared_ptr<sorvik_runtime::store::GlobalState> global_state)
    : exit_flag_(std::make_shared<std::atomic<bool>>(false)) {
  // Each channel is split here: the owner keeps the event receiver and the command and stop
  // senders, and the opposite ends move into the thread's state.
  auto [event_tx, event_rx] = sorvik_utils::channel::bounded<ListenerEvent>(kEventCapacity);
  auto [command_tx, command_rx] = sorvik_utils::channel::bounded<bool>(kCommandCapacity);
  auto [stop_tx, stop_rx] = sorvik_utils::channel::bounded<std::monostate>(1);
  from_worker_rx_ = std::move(event_rx);
  to_worker_tx_ = std::move(command_tx);
  stop_tx_ = std::move(stop_tx);
  auto body = std::make_shared<StreamListenerWorkerThread>(StreamListenerWorkerThread{
      std::move(source), exit_flag_, std::move(global_state), std::move(event_tx), std::move(command_rx), std::move(stop_rx)});
  thread_ = sorvik_utils::thread::spawn_named(kStreamListenerWorkerThreadName, [body]() mutable {
    body->run();
    // Gives up the thread's share of the state as soon as run returns; when the last share goes,
    // the source is destroyed and the owner's event channel reports a disconnect.
    body.reset();
  });
}

StreamListenerWorker::~StreamListenerWorker() {
  // Moving leaves the shared pointer null, so a moved-from worker has no thread to stop.
  if (!exit_flag_) return;  // moved from
  exit_flag_->store(true);
  // Comes after the flag is set, so the thread woken by this finds the flag already true.
  stop_tx_ = {};
  // Waits for whatever the thread is doing, including a running start or stop of the source.
  if (thread_.joinable()) (void)thread_.join();
}

std::optional<ListenerEvent> StreamListenerWorker::try_event() {
  auto event = from_worker_rx_.try_recv();
  if (event) {
    log::info(kStreamListenerWorkerTarget, "from_worker_rx: NewConnection({})", internal::accepted_peer_debug(event->new_connection));
    return std::move(*event);
  }
  // An empty queue is the normal case and stays silent; only a disconnect, reported after the
  // queued events are drained, is logged.
  if (event.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
    log::error(kStreamListenerWorkerTarget, "Error trying to receive tcp listener event: Disconnected");
  }
  return std::nullopt;
}

// Commands are queued, not merged: true, false, true runs start, stop, start in that order. With
// five already waiting, a sixth blocks until the thread takes one.
void StreamListenerWorker::set_enabled(bool enabled) {
  // The thread takes commands even while it waits to hand over an event, so this wait is short
  // while the thread lives, and ends at once when it has gone.
  if (!to_worker_tx_.send(enabled)) log::error(kStreamListenerWorkerTarget, "Error setting enable on StreamListenerWorker, thread is likely gone");
}

}  // namespace sorvik_net::listener
