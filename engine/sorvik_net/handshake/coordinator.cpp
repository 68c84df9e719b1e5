/*
 * Runs each accepted peer's handshake on its own thread and turns the end of it into a pending
 * session or a ListenerError. attempt_handshake derives the config on the owner's thread, then
 * moves peer, config and shared state into an Attempt; worker_loop builds a runtime over the QUIC,
 * TCP or USB transport, polls it to completion and sends the Result, followed by a finish event
 * carrying the thread's handle. try_event delivers the Results and reaps finished threads. The
 * threads share one exit flag and one bounded channel with the coordinator, which must set that
 * flag before it joins them.
 */
#include "sorvik_net/handshake/coordinator.h"

#include <fmt/format.h>

#include <future>
#include <system_error>
#include <thread>

#include "sorvik_net/handshake/quic.h"
#include "sorvik_net/overloaded.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::handshake::coordinator {
namespace {

namespace log = sorvik_utils::log;
using listener::AcceptedPeer;
using listener::HandshakeEvent;
using listener::ListenerError;
using Outcome = std::variant<listener::PendingConnectedSession, ListenerError>;
using EventSender = sorvik_utils::channel::Sender<HandshakeEvent>;
using ExitFlag = std::shared_ptr<std::atomic<bool>>;

constexpr std::string_view kTarget = "sorvik_net::handshake::coordinator";

// Adds the quotes only: a quote inside the text is not escaped, so the result is meant for
// reading, not parsing.
std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", text); }

// An empty name stands for no name and gives None; a name such as abc gives Some("abc").
std::string optional_name(std::string_view name) {
  if (name.empty()) return "None";
  return fmt::format("Some({})", in_quotes(name));
}

std::string outcome_debug(const Outcome& outcome) {
  return std::visit(Overloaded{
                        [](const listener::PendingConnectedSession& s) {
                          // The doubled braces are the format library's escape for literal ones;
                          // only the single pairs take arguments.
                          return fmt::format("Ok(PendingConnectedSession {{ peer_name: PeerName(\"{}\"), "
                                             "pending_connected_session: {}, known_host: None }})",
                                             s.peer_name, s.pending_connected_session.debug());
                        },
                        [](const ListenerError& e) { return "Err(" + e.debug() + ")"; },
                    },
                    outcome);
}

// Everything one attempt thread owns.
struct Attempt {
  // A copy of the coordinator's sender, so the thread never has to reach into the coordinator
  // object to report.
  EventSender sender;
  AcceptedPeer peer;
  std::string thread_name;
  HandshakeConfig config;
  tessa_identity::AppInfo app_info;
  std::shared_ptr<sorvik_runtime::store::GlobalState> global_state;
  std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store;
  // Shared with the coordinator and every other attempt: setting it once cancels them all.
  ExitFlag exit_flag;
  CoordinatorOptions options;
  // Delivers the handle of the very thread that owns this Attempt. That handle exists only after
  // the thread has been started, so it cannot be passed in directly. Being a future, it also makes
  // Attempt move-only.
  std::future<listener::WorkerHandle> self;
};

// Waits for room in slices, giving up once the owner has stopped; false when the event is lost.
bool hand_over(const EventSender& sender, HandshakeEvent event, const std::atomic<bool>& exit_flag,
               std::chrono::milliseconds slice) {
  for (;;) {
    // The exit flag is looked at only after a slice has timed out, so even an attempt that is
    // being cancelled offers its event once. Waiting without a limit could deadlock: the owner
    // joins this thread in stop_and_wait and takes nothing from the channel meanwhile.
    auto sent = sender.send_timeout(std::move(event), slice);
    if (sent) return true;
    if (sent.error().is_disconnected()) {
      log::error(kTarget, "Error attempting to send handshake attempt result to owner thread: {}", sent.error().message());
      return false;
    }
    if (exit_flag.load()) {
      log::error(kTarget, "Owner stopped while the event channel was full, dropping: {}", sent.error().value.debug());
      return false;
    }
    // The event was moved into the failed send; the error hands it back, and without this line the
    // next round would send an emptied one.
    event = std::move(sent.error().value);
  }
}

// Polls check_state until it reports Complete, sleeping for the pause between rounds. The flag is
// tested before every poll, so with the default pause of 100 ms a stop is noticed after at most
// the current poll and one sleep. The runtime is taken by value and therefore ends with this call,
// whatever the outcome.
Outcome run_runtime(HandshakeRuntime runtime, const std::atomic<bool>& exit_flag, std::chrono::milliseconds pause,
                    const std::string& name) {
  for (;;) {
    if (exit_flag.load()) {
      log::info(kTarget, "[{}] - Thread flagged to exit.", in_quotes(name));
      return ListenerError::make(ListenerError::Kind::HandshakeError, "Cancelled");
    }
    auto status = runtime.check_state();
    if (!status) return listener_error_of(status.error());
    if (*status == HandshakeStatus::Complete) break;
    std::this_thread::sleep_for(pause);
  }
  auto finalized = std::move(runtime).finalize_connected_socket();
  if (!finalized) return ListenerError::make(ListenerError::Kind::HandshakeError, handshake_error_debug(finalized.error()));
  // The coordinator socket has to be blocking again before it goes into the session; if that
  // fails, the finished handshake is reported as an IoError instead of a session.
  if (auto blocking = finalized->coordinator_socket.set_nonblocking(false); !blocking) {
    // The session's sockets close here; the owner still learns why the peer did not connect.
    log::error(kTarget, "Failed to set non-blocking back to false");
    auto e = ListenerError::make(ListenerError::Kind::IoError);
    e.io_error = std::move(blocking.error());
    return e;
  }
  return into_pending_session(std::move(*finalized), Role::Server);
}

// start_handshake_runtime: runs the runtime to its end and hands its outcome over.
void start_handshake_runtime(HandshakeRuntime runtime, const EventSender& sender, const Attempt& attempt) {
  std::string name(sorvik_utils::thread::current_name());
  if (name.empty()) name = "Unnamed";
  log::info(kTarget, "[{}] Beginning handshake: {}", name, runtime.our_peer_info().debug());
  // Copied up front so that the Result bears the peer's name on failure too, when there is no
  // session to take it from.
  const std::string peer_name = attempt.config.peer_name;
  auto outcome = run_runtime(std::move(runtime), *attempt.exit_flag, attempt.options.waiting_pause, name);
  log::info(kTarget, "[{}] Handshake result: {}", name, outcome_debug(outcome));
  hand_over(sender, HandshakeEvent{HandshakeEvent::Result{peer_name, std::move(outcome)}}, *attempt.exit_flag,
            attempt.options.send_slice);
}

HandshakeServices services_for(const Attempt& attempt) {
  HandshakeServices services = attempt.options.services;
  // Replaces whatever exit_requested the options carried. The lambda holds its own reference to
  // the flag, so it does not depend on the Attempt staying alive.
  services.exit_requested = [flag = attempt.exit_flag] { return flag->load(); };
  return services;
}

// Body of an attempt thread. The inner block makes the runtime and the local sender end before the
// finish event goes out, and the Result is always sent ahead of that event, so the owner sees the
// outcome before it reaps the thread.
void worker_loop(Attempt attempt) {
  log::info(kTarget, "[{}] Starting thread", attempt.thread_name);
  {
    EventSender sender = attempt.sender;
    auto& socket = attempt.peer.socket.value;
    if (auto* quic = std::get_if<listener::SocketType::PendingQuic>(&socket)) {
      // Dereferenced without a test because config_for has already made the same lookup on the
      // owner's thread and refused the peer if it gave null. A new path that starts a worker has
      // to keep that check.
      const auto& connection = *attempt.options.quic_connection_of(*quic->connection);
      const auto limit = std::chrono::duration_cast<tessa_sync_quic::QuicConnection::Duration>(attempt.options.stream_start_limit);
      // The two sides must take opposite parts: the server opens the stream and the other role
      // accepts it. The exit flag is not looked at during this call, so a stop may have to wait
      // for the limit, 30 s by default.
      auto pair = attempt.peer.our_role == Role::Server ? connection.split_open_stream(limit) : connection.split_next_streams(limit);
      if (!pair) {
        log::error(kTarget, "Handshake failed, QUIC errored on stream start: {}", pair.error().to_string());
        auto e = ListenerError::make(ListenerError::Kind::QuicError, pair.error().to_string());
        hand_over(sender, HandshakeEvent{HandshakeEvent::Result{attempt.peer.display_name(), std::move(e)}}, *attempt.exit_flag,
                  attempt.options.send_slice);
      } else {
        HandshakeRuntime runtime(attempt.config, attempt.app_info, connection.protocol(), quic_handshake_stream(std::move(*pair)),
                                 attempt.global_state, attempt.key_store, services_for(attempt));
        start_handshake_runtime(std::move(runtime), sender, attempt);
      }
    } else {
      const bool tcp = std::holds_alternative<listener::SocketType::Tcp>(socket);
      // Any socket that is neither PendingQuic nor Tcp must be Usb here; std::get throws for
      // anything else.
      const int fd = tcp ? std::get<listener::SocketType::Tcp>(socket).socket.release()
                         : std::get<listener::SocketType::Usb>(socket).socket.release();
      HandshakeRuntime runtime(attempt.config, attempt.app_info, std::string(kUsbProtocol), descriptor_stream(fd, tcp),
                               attempt.global_state, attempt.key_store, services_for(attempt));
      start_handshake_runtime(std::move(runtime), sender, attempt);
    }
  }
  log::info(kTarget, "[{}] Exiting thread, informing owner thread for clean up", attempt.thread_name);
  // The get() waits until attempt_handshake has stored the handle, which covers a handshake that
  // ends before its creator has got that far. One try_send is enough: if all 50 places are taken
  // the event is dropped, and the thread's entry simply stays in workers_ until stop_and_wait
  // joins it.
  auto finished = attempt.sender.try_send(HandshakeEvent{HandshakeEvent::CoordinatorWorkerFinishedProcessing{attempt.self.get()}});
  if (!finished) log::error(kTarget, "Error sending finished processing event to owner thread: {}", finished.error().message());
}

// Fills error only when it returns nullopt; otherwise error is left untouched. For QUIC it also
// proves that the peer has a connection object, that a lookup function is set and that the lookup
// finds a connection, all of which worker_loop relies on.
std::optional<HandshakeConfig> config_for(const AcceptedPeer& peer, const QuicConnectionOf& quic_connection_of,
                                          ListenerError& error) {
  if (const auto* quic = std::get_if<listener::SocketType::PendingQuic>(&peer.socket.value)) {
    const tessa_sync_quic::QuicConnection* connection =
        quic->connection && quic_connection_of ? quic_connection_of(*quic->connection) : nullptr;
    if (!connection) {
      error = ListenerError::make(ListenerError::Kind::QuicError, "the peer carries no QUIC connection");
      return std::nullopt;
    }
    return config_for_quic(*connection, peer.our_role, peer.connectivity_source, peer.display_name());
  }
  auto config = HandshakeConfig::try_from(peer);
  if (!config) {
    error = std::move(config.error());
    return std::nullopt;
  }
  return std::move(*config);
}

}  // namespace

// Parts that an error may lack are printed as None, so a version mismatch without a peer packet or
// details reads IncompatibleVersion(None, None).
std::string handshake_error_debug(const HandshakeError& e) {
  using Kind = HandshakeError::Kind;
  switch (e.kind) {
    case Kind::IncompatibleVersion:
      return fmt::format("IncompatibleVersion({}, {})", e.peer ? e.peer->debug() : "None",
                         e.incompatible ? e.incompatible->debug() : "None");
    case Kind::IncompatibleApplication: return fmt::format("IncompatibleApplication({})", e.peer ? e.peer->debug() : "None");
    case Kind::PairingRejected: return fmt::format("PairingRejected({})", in_quotes(e.text));
    case Kind::Timeout: return "Timeout";
    case Kind::ProtocolError: return fmt::format("ProtocolError({})", e.protocol ? e.protocol->debug() : "None");
    case Kind::Incomplete: return "Incomplete";
    case Kind::IoError: return fmt::format("IoError({})", e.io ? e.io->debug() : "None");
    case Kind::UsbMuxError: return fmt::format("UsbMuxError({})", in_quotes(e.text));
    case Kind::Cancelled: return "Cancelled";
    case Kind::QuicError: return fmt::format("QuicError({})", in_quotes(e.text));
    case Kind::IdentityError: return fmt::format("IdentityError({})", in_quotes(e.text));
    case Kind::AdapterFiltered:
      return fmt::format("AdapterFiltered({}, {})", sorvik_runtime::store::connectivity::name(e.allowed),
                         tessa_sysinfo::network::to_string(e.filtered));
    case Kind::Internal: return fmt::format("Internal({})", in_quotes(e.text));
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return "Internal";
}

// The two incompatibility kinds keep their structure, including a shared copy of the peer's
// packet, so that the owner can act on them. The others collapse into HandshakeError with their
// debug text: Timeout becomes HandshakeError with the text "Timeout".
ListenerError listener_error_of(const HandshakeError& error) {
  switch (error.kind) {
    case HandshakeError::Kind::IncompatibleVersion: {
      auto e = ListenerError::make(ListenerError::Kind::IncompatibleProtocol, error.peer ? error.peer->debug() : "None");
      if (error.peer) e.peer_packet = std::make_shared<const protocol::PeerInfoPacket>(*error.peer);
      if (error.incompatible) {
        // Only PeerIsNewer is written; for an older peer the field keeps the value that make gave
        // it. The peer's version is copied in both cases.
        if (error.incompatible->kind == protocol::ProtocolIncompatible::Kind::PeerIsNewer) {
          e.incompatible = listener::ProtocolIncompatible::PeerIsNewer;
        }
        e.peer_version = error.incompatible->peer_version;
      }
      return e;
    }
    case HandshakeError::Kind::IncompatibleApplication: {
      auto e = ListenerError::make(ListenerError::Kind::IncompatibleApplication, error.peer ? error.peer->debug() : "None");
      if (error.peer) e.peer_packet = std::make_shared<const protocol::PeerInfoPacket>(*error.peer);
      return e;
    }
    default: return ListenerError::make(ListenerError::Kind::HandshakeError, handshake_error_debug(error));
  }
}

HandshakeCoordinator::HandshakeCoordinator(tessa_identity::AppInfo app_info,
                                           std::shared_ptr<sorvik_runtime::store::GlobalState> global_state,
                                           std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store, CoordinatorOptions options)
    : app_info_(std::move(app_info)),
      global_state_(std::move(global_state)),
      key_store_(std::move(key_store)),
      thread_exit_flag_(std::make_shared<std::atomic<bool>>(false)),
      options_(std::move(options)) {
  // Both ends stay in the coordinator: each attempt gets a copy of the sender, and try_event reads
  // the receiver.
  auto [tx, rx] = sorvik_utils::channel::bounded<HandshakeEvent>(kEventCapacity);
  event_sender_ = std::move(tx);
  event_receiver_ = std::move(rx);
}

// The threads must be joined before the members go, since destroying a std::thread that is still
// joinable ends the process.
HandshakeCoordinator::~HandshakeCoordinator() { stop_and_wait(); }

// Takes reports made on the owner's own thread. Once one is held, later ones queue behind it even
// if the channel has room again, which keeps them in order: if the 51st event is held, the next
// report becomes the second held one and cannot overtake it.
void HandshakeCoordinator::report(HandshakeEvent event) {
  if (!held_.empty()) {
    held_.push_back(std::move(event));
    return;
  }
  auto sent = event_sender_.try_send(std::move(event));
  if (sent) return;
  // Only our own caller drains the channel, so waiting here could never end.
  if (sent.error().is_full()) {
    held_.push_back(std::move(sent.error().value));
    return;
  }
  log::error(kTarget, "Failed to send the USB handshake error: {}", sent.error().message());
}

void HandshakeCoordinator::attempt_handshake(AcceptedPeer peer) {
  ListenerError error;
  auto config = config_for(peer, options_.quic_connection_of, error);
  if (!config) {
    log::error(kTarget, "Handshake attempt error: {}", error.debug());
    report(HandshakeEvent{HandshakeEvent::Result{peer.display_name(), std::move(error)}});
    return;
  }
  std::string thread_name = fmt::format("Handshake: {}-{}", listener::connectivity_source_name(config->connectivity_source),
                                        tessa_sysinfo::network::to_string(config->adapter_type));
  // Taken before the peer is moved into the attempt, because the catch block below still needs it.
  const std::string peer_name = peer.display_name();
  std::promise<listener::WorkerHandle> self;
  Attempt attempt{event_sender_, std::move(peer), thread_name,  std::move(*config), app_info_,
                  global_state_, key_store_,      thread_exit_flag_, options_,      self.get_future()};
  try {
    // The lambda is mutable so that it can move the attempt on into worker_loop; the attempt
    // cannot be copied. The handle is shared because workers_ and the finish event both refer to
    // the same std::thread.
    auto handle = std::make_shared<std::thread>([name = thread_name, attempt = std::move(attempt)]() mutable {
      sorvik_utils::thread::set_current_name(name);
      // An exception that left a thread's function would terminate the whole process, so it is
      // logged here instead.
      try {
        worker_loop(std::move(attempt));
      } catch (const std::exception& e) {
        // Its handle stays in `workers` until the stop joins it.
        log::error(kTarget, "[{}] Handshake thread ended abnormally: {}", name, e.what());
      }
      sorvik_utils::thread::detail::forget_current_name();
    });
    // Releases a worker that may already be waiting for its handle. The finish event can arrive
    // before the entry is added below, but only try_event acts on it, and that runs on this same
    // thread later.
    self.set_value(handle);
    workers_.push_back(Worker{std::move(handle), std::move(thread_name)});
  } catch (const std::system_error& e) {
    // The lambda never ran; the peer went down with it, closing its socket.
    log::error(kTarget, "Handshake attempt error: no thread for {}: {}", thread_name, e.what());
    auto io = ListenerError::make(ListenerError::Kind::IoError);
    // When no thread can be started, std::thread reports resource_unavailable_try_again, which
    // corresponds to the errno value EAGAIN.
    io.io_error = io::IoError::from_errno(e.code().value());
    report(HandshakeEvent{HandshakeEvent::Result{peer_name, std::move(io)}});
  }
}

// Takes at most one event from the channel per call and turns to the held reports only when the
// channel is empty. With 50 events queued and one held, the held one therefore comes out after
// those 50, oldest held report first.
std::optional<HandshakeEvent> HandshakeCoordinator::try_event() {
  auto received = event_receiver_.try_recv();
  if (!received) {
    if (received.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
      log::error(kTarget, "Error attempting to receive event from worker loop: Disconnected");
    }
    if (held_.empty()) return std::nullopt;
    auto event = std::move(held_.front());
    held_.pop_front();
    return event;
  }
  if (std::holds_alternative<HandshakeEvent::Result>(received->value)) return std::move(*received);
  if (auto* finished = std::get_if<HandshakeEvent::CoordinatorWorkerFinishedProcessing>(&received->value)) {
    // Copied before the loop because both handles refer to one std::thread: after detach() its
    // get_id() no longer returns the thread's id.
    const auto id = finished->handle->get_id();
    std::erase_if(workers_, [&](const Worker& w) {
      if (w.handle->get_id() != id) return false;
      log::info(kTarget, "[`{}` , `{}`] Thread finished processing, removed from workers.", optional_name(w.name),
                optional_name(w.name));
      // Not joined: it is ending on its own.
      w.handle->detach();
      return true;
    });
    return std::nullopt;
  }
  // The attempts and report() send only Result and finish events, so the kinds from here on mean a
  // programming error and throw instead of being skipped.
  if (std::holds_alternative<HandshakeEvent::ProcessorWorkerFinished>(received->value)) {
    throw std::logic_error(fmt::format("Unexpected event {}", received->debug()));
  }
  if (std::holds_alternative<HandshakeEvent::ClientAwaitingApprovalCoordinatorStatus>(received->value)) {
    throw std::logic_error("Unexpected request to begin pairing approval.");
  }
  throw std::logic_error("Unexpected awaiting pair approval event.");
}

// The flag goes up before the first join; otherwise each join could last as long as its handshake.
// All attempts see it at once, so they wind down side by side while being joined one after
// another. Results not yet fetched are not delivered by this call.
void HandshakeCoordinator::stop_and_wait() {
  log::info(kTarget, "drop'ing HandshakeCoordinator");
  log::info(kTarget, "Stopping coordinator - setting thread exit flag to exit and joining worker threads: `{}`", workers_.size());
  thread_exit_flag_->store(true);
  for (auto& worker : workers_) {
    log::info(kTarget, "Waiting to join thread: `{}`", optional_name(worker.name));
    if (worker.handle->joinable()) worker.handle->join();
  }
  // Cleared only after the joins, when dropping the handles no longer destroys a joinable thread.
  workers_.clear();
  log::info(kTarget, "drop'd HandshakeCoordinator");
}

}  // namespace sorvik_net::handshake::coordinator
