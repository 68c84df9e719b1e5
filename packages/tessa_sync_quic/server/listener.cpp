/*
 * Binds the QUIC endpoint and runs the thread that passes finished connections to their owner.
 * `create` builds the first endpoint set on the caller's thread, then gives it to a
 * `ListenerTask`, whose `run` loop waits on commands and established connections together.
 * Commands travel in and connections travel out through two bounded queues, and the task ends once
 * the owner drops its command end. The set is absent while stopped, present but empty when nothing
 * could be bound, and otherwise holds an endpoint; `publish` must follow each change so that
 * `local_addr` stays true.
 */
#include "tessa_sync_quic/server/listener.h"

#include "sorvik_utils/log.h"
#include "tessa_sync_quic/connection_ext.h"
#include "tessa_sync_quic/internal/connection_core.h"
#include "tessa_sync_quic/internal/endpoint.h"
#include "tessa_sync_quic/internal/tls.h"

#include <arpa/inet.h>

#include <thread>
#include <vector>

namespace tessa_sync_quic::server {
namespace {

namespace channel = sorvik_utils::channel;
namespace log = sorvik_utils::log;
using tessa_sysinfo::network::AdapterType;

constexpr std::string_view kListenerTarget = "tessa_sync_quic::server::listener";
// Used for both queues. With 5 connections waiting for the owner, a sixth stays in `process`,
// which keeps offering it.
constexpr std::size_t kQueueCapacity = 5;
constexpr std::string_view kAllAdapters = "All Adapters";
// Bounds how long a queued command waits while `process` is stuck on a full hand-over queue: about
// 50 ms per try.
constexpr auto kHandOverPoll = std::chrono::milliseconds(50);

// One bound endpoint. Dropping it closes the endpoint with (0, "closing"), which ends every
// connection that came in through it, handed over or not.
struct EndpointListener {
  std::string adapter_name;
  AdapterType adapter_type = AdapterType::Unknown;
  std::shared_ptr<internal::Endpoint> endpoint;

  EndpointListener(std::string name, AdapterType type, std::shared_ptr<internal::Endpoint> ep)
      : adapter_name(std::move(name)), adapter_type(type), endpoint(std::move(ep)) {}
  // A moved-from `shared_ptr` is null, so the source's destructor skips `shutdown` and moving the
  // set between owners does not close a live endpoint.
  EndpointListener(EndpointListener&&) noexcept = default;
  EndpointListener& operator=(EndpointListener&&) noexcept = default;
  ~EndpointListener() {
    if (endpoint) endpoint->shutdown(0, "closing");
  }
};

using EndpointSet = std::optional<std::vector<EndpointListener>>;

// Copies the chain and key bytes, so the result does not depend on the lifetime of `credentials`.
// The key kind must match the encoding of `der`, hence the one-to-one mapping; a new kind needs
// its own case here.
internal::TlsIdentity tls_identity(const ServerCredentials& credentials) {
  internal::TlsIdentity out;
  out.certificate_chain = credentials.certificate_chain;
  switch (credentials.private_key.kind) {
    case tessa_peer_identity::PrivateKeyDer::Kind::Pkcs8: out.key_kind = internal::TlsIdentity::KeyKind::Pkcs8; break;
    case tessa_peer_identity::PrivateKeyDer::Kind::Pkcs1: out.key_kind = internal::TlsIdentity::KeyKind::Pkcs1; break;
    case tessa_peer_identity::PrivateKeyDer::Kind::Sec1: out.key_kind = internal::TlsIdentity::KeyKind::Sec1; break;
  }
  out.key_der = credentials.private_key.der;
  return out;
}

// Owns the task's ends of both queues and all that is needed to build endpoints again.
// `build_listeners` and `publish` first run on the creating thread, before the task thread exists,
// and later on the task thread alone, so the members need no lock apart from what `shared_`
// guards.
class ListenerTask {
 public:
  ListenerTask(std::uint16_t port, ListenerIdentity identity, ListenerOptions options, ApprovalEventSender approvals,
               channel::Receiver<Command> commands, channel::Sender<QuicConnection> handover, std::shared_ptr<QuicListener::Shared> shared)
      : port_(port),
        identity_(std::move(identity)),
        options_(std::move(options)),
        approvals_(std::move(approvals)),
        commands_(std::move(commands)),
        handover_(std::move(handover)),
        shared_(std::move(shared)) {}

  // Returns an error only when credentials or TLS setup fail, and that ends the build at once
  // without a retry. A failed bind uses up one of three attempts instead, and if all fail the
  // result is an empty set, which counts as success.
  std::expected<std::vector<EndpointListener>, Error> build_listeners() {
    std::vector<EndpointListener> set;
    for (const std::string& candidate : {options_.address, std::string("::")}) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      if (inet_pton(AF_INET, candidate.c_str(), &address.sin_addr) != 1) {
        log::info(kListenerTarget, "Skipping {}, IPv6 is not enabled", candidate);
        continue;
      }
      for (int attempt = 0; attempt < 3; ++attempt) {
        // Read again on each attempt, so a restart picks up a certificate or key that changed in
        // the store. The check is also made anew, because it is moved into the TLS credentials.
        auto credentials = identity_.load_credentials();
        if (!credentials) return std::unexpected(credentials.error());
        auto client_check = identity_.make_check(approvals_);
        auto tls = internal::TlsCredentials::create(internal::TlsCredentials::Side::Server, tls_identity(*credentials), std::move(client_check.check), client_check.root_hints);
        if (!tls) return std::unexpected(tls.error());
        log::info(kListenerTarget, "Attempting bind @ {}", internal::address_text(address));
        // The protocol list puts the preferred identifier before the legacy one.
        internal::ServerSide server{*tls, internal::SessionOptions{true, {std::string(kProtocolPreferred), std::string(kProtocolLegacy)}, {}}};
        internal::TransportSettings settings;
        settings.handshake_timeout = options_.handshake_timeout;
        auto endpoint = internal::Endpoint::bind(address, std::move(server), settings);
        if (endpoint) {
          log::info(kListenerTarget, "Listening on {} for adapter {}({})", internal::address_text((*endpoint)->local_addr()), kAllAdapters,
                    tessa_sysinfo::network::to_string(AdapterType::Unknown));
          set.emplace_back(std::string(kAllAdapters), AdapterType::Unknown, std::move(*endpoint));
          break;
        }
        const auto* io = endpoint.error().io_error();
        log::error(kListenerTarget, "Try {}: Failed to bind server on {} for adapter: {}: {}", attempt, candidate, kAllAdapters,
                   io ? io->to_string() : endpoint.error().to_string());
        // Blocks the calling thread: with the default pause, three failed binds cost 3 × 500 ms =
        // 1500 ms, during which the task takes no command.
        std::this_thread::sleep_for(options_.bind_retry_pause);
      }
    }
    return set;
  }

  // Clears the address first, so a stopped or empty set publishes none. The address comes from the
  // endpoint rather than from `port_`, because port 0 lets the system choose the real one.
  void publish(const EndpointSet& set) {
    std::lock_guard lock(shared_->mu);
    shared_->local_addr.reset();
    if (set && !set->empty()) shared_->local_addr = SocketAddress::from(set->front().endpoint->local_addr());
  }

  // Takes the set by value, so returning from any branch destroys it and closes its endpoint. The
  // loop ends when the command queue disconnects, when the owner no longer takes connections, or
  // when a rebuild fails.
  void run(EndpointSet set) {
    for (;;) {
      if (!set || set->empty()) {
        log::info(kListenerTarget, "No listeners... sleeping");
        // Waits on the command queue rather than sleeping blind, so a command is served at once.
        auto command = commands_.recv_timeout(options_.idle_pause);
        if (!command) {
          if (command.error() == channel::RecvTimeoutError::Disconnected) return commands_gone();
          continue;
        }
        if (!carry_out(*command, set)) return;
        continue;
      }
      // This reference points into `set` and dangles once `carry_out` resets it, so nothing may
      // use it after a command has run.
      const EndpointListener& listener = set->front();
      std::optional<Command> pending;
      bool no_commands = false;
      bool endpoint_gone = false;
      std::shared_ptr<internal::ConnectionCore> incoming;
      channel::Select select;
      // The handlers only record what arrived; the work is done after `wait` returns, outside the
      // select.
      select.recv(commands_, [&](std::expected<Command, channel::RecvError> m) {
        if (m) pending = *m;
        else no_commands = true;
      });
      select.recv(listener.endpoint->established(), [&](std::expected<std::shared_ptr<internal::ConnectionCore>, channel::RecvError> m) {
        if (m) incoming = std::move(*m);
        else endpoint_gone = true;
      });
      select.wait();
      // Tested first: without a command sender the owner is gone, and a new connection would have
      // no taker.
      if (no_commands) return commands_gone();
      if (endpoint_gone) {
        log::error(kListenerTarget, "Error trying to accept on listener: {}", Error::listener_gone().to_string());
        // An endpoint that stopped on its own stays stopped: pace the passes until a command.
        if (auto command = commands_.recv_timeout(options_.idle_pause)) {
          if (!carry_out(*command, set)) return;
        } else if (command.error() == channel::RecvTimeoutError::Disconnected) {
          return commands_gone();
        }
        continue;
      }
      if (incoming) {
        if (!process(std::move(incoming), listener, set)) return;
        continue;
      }
      if (pending && !carry_out(*pending, set)) return;
    }
  }

 private:
  void commands_gone() { log::info(kListenerTarget, "Command channel gone, exiting listener task"); }

  // Carries out one command; false when the task must end.
  bool carry_out(Command command, EndpointSet& set) {
    // Commands run one at a time in queue order, on the task thread. Stop on a stopped listener
    // changes nothing.
    switch (command) {
      case Command::Stop:
        if (set) {
          log::info(kListenerTarget, "Stopping QUIC listeners...");
          // Destroying the set closes its endpoint and with it the connections that came in
          // through it, including those the owner already holds.
          set.reset();
          publish(set);
        }
        return true;
      case Command::Start:
        // An empty set still counts as started, so Start does not retry after failed binds;
        // Restart does, as does Stop followed by Start.
        if (set) return true;
        log::info(kListenerTarget, "Starting QUIC listeners");
        return rebuild(set);
      case Command::Restart:
        log::info(kListenerTarget, "Restarting QUIC listeners...");
        // The old endpoint must go before the new one is built, since both use the same port.
        set.reset();
        publish(set);
        std::this_thread::sleep_for(options_.restart_pause);
        if (!rebuild(set)) return false;
        log::info(kListenerTarget, "QUIC Listeners back online");
        return true;
    }
    return true;
  }

  // Both callers arrive with `set` absent. A false result ends the task for good, after which the
  // owner's calls give NoListenerTask; a port that stays taken is not such a failure and leaves an
  // empty set to idle on.
  bool rebuild(EndpointSet& set) {
    auto built = build_listeners();
    if (!built) {
      log::error(kListenerTarget, "Critical failure building listeners: {}", built.error().to_string());
      return false;
    }
    set = std::move(*built);
    publish(set);
    return true;
  }

  // A connection whose handshake completed: check its protocol and hand it over.
  bool process(std::shared_ptr<internal::ConnectionCore> core, const EndpointListener& listener, EndpointSet& set) {
    auto protocol = connection_ext::protocol_string(*core);
    if (!protocol) {
      log::error(kListenerTarget, "Error accepting new connection: {}", protocol.error().to_string());
      // Only this connection is dropped; returning true keeps the listener running for others.
      core->close(0, "");
      return true;
    }
    QuicConnection connection(std::make_shared<QuicConnectionContainer>(std::move(core)), SocketAddress::from(listener.endpoint->local_addr()),
                              listener.adapter_type, std::move(*protocol));
    log::debug(kListenerTarget, "Handing over connection from {} ({})", connection.remote_addr().to_string(), connection.protocol());
    for (;;) {
      // The connection is moved into the send, and a timeout hands it back inside the error. It
      // must be restored below before the next pass, or an empty connection would be sent.
      auto sent = handover_.send_timeout(std::move(connection), kHandOverPoll);
      if (sent) return true;
      if (sent.error().kind == channel::SendTimeoutErrorKind::Disconnected) {
        log::error(kListenerTarget, "Error sending, must be disconnected, exiting task");
        return false;
      }
      connection = std::move(sent.error().value);
      // The owner is slow: keep serving commands, so that stopping never waits for it.
      auto command = commands_.try_recv();
      if (command) {
        if (!carry_out(*command, set)) return false;
        // Without this test, a Stop or Restart that arrives during the wait would leave a dead
        // connection being offered to the owner. Start on a running listener closes nothing, so
        // the loop goes on.
        if (connection.close_reason()) return true;  // its endpoint was closed by the command
      } else if (command.error() == channel::TryRecvError::Disconnected) {
        commands_gone();
        return false;
      }
    }
  }

  std::uint16_t port_;
  ListenerIdentity identity_;
  ListenerOptions options_;
  // Copied into each new check, so endpoints built after a restart report to the same receiver as
  // the first.
  ApprovalEventSender approvals_;
  channel::Receiver<Command> commands_;
  channel::Sender<QuicConnection> handover_;
  std::shared_ptr<QuicListener::Shared> shared_;
};

}  // namespace

// The first build runs here so that credential and TLS errors reach the caller directly; no thread
// has been started at that point.
std::expected<std::pair<QuicListener, ConnectionApprovalEvents>, Error> QuicListener::create(std::uint16_t port, ListenerIdentity identity,
                                                                                              ListenerOptions options) {
  auto [handover_tx, handover_rx] = channel::bounded<QuicConnection>(kQueueCapacity);
  auto [command_tx, command_rx] = channel::bounded<Command>(kQueueCapacity);
  auto [events, sender] = ConnectionApprovalEvents::create();
  auto shared = std::make_shared<Shared>();
  auto task = std::make_shared<ListenerTask>(port, std::move(identity), std::move(options), std::move(sender), std::move(command_rx),
                                             std::move(handover_tx), shared);
  auto built = task->build_listeners();
  if (!built) return std::unexpected(built.error());
  // `EndpointListener` can only be moved, so holding the set through a `shared_ptr` keeps the
  // closure below copyable.
  auto set = std::make_shared<EndpointSet>(std::move(*built));
  task->publish(*set);
  QuicListener listener;
  listener.handover_ = std::move(handover_rx);
  listener.commands_ = std::move(command_tx);
  listener.shared_ = shared;
  listener.task_ = sorvik_utils::thread::spawn_named("QUIC Listener", [task, set]() mutable {
    task->run(std::move(*set));
    set.reset();
  });
  return std::pair<QuicListener, ConnectionApprovalEvents>(std::move(listener), std::move(events));
}

// The current task is shut down and joined before its handle is replaced. The self-assignment test
// matters because `shut_down` would otherwise end the very task being kept.
QuicListener& QuicListener::operator=(QuicListener&& other) noexcept {
  if (this != &other) {
    shut_down();
    handover_ = std::move(other.handover_);
    commands_ = std::move(other.commands_);
    shared_ = std::move(other.shared_);
    task_ = std::move(other.task_);
  }
  return *this;
}

QuicListener::~QuicListener() { shut_down(); }

// Both queue ends must go before the join: the task leaves its loop on seeing them disconnected,
// so joining first could wait forever. A task inside a restart pause or bind retry notices only
// afterwards, and the join lasts that much longer.
void QuicListener::shut_down() {
  handover_ = {};
  commands_ = {};
  if (task_.joinable()) (void)task_.join();
}

// Success means the command was queued, not carried out. If a restart then fails to rebuild, the
// owner learns of it through NoListenerTask from a later call.
std::expected<void, Error> QuicListener::send_command(Command command) {
  if (!commands_.send(command)) return std::unexpected(Error::no_listener_task());
  return {};
}

std::expected<void, Error> QuicListener::start() { return send_command(Command::Start); }
std::expected<void, Error> QuicListener::stop() { return send_command(Command::Stop); }
std::expected<void, Error> QuicListener::restart() { return send_command(Command::Restart); }

std::expected<QuicConnection, Error> QuicListener::accept() {
  auto connection = handover_.recv();
  if (!connection) return std::unexpected(Error::no_listener_task());
  return std::move(*connection);
}

// Running out of time is a success with an empty optional; an error means that no connection can
// come any more, so a polling loop should end on it.
std::expected<std::optional<QuicConnection>, Error> QuicListener::accept_timeout(std::chrono::steady_clock::duration limit) {
  auto connection = handover_.recv_timeout(limit);
  if (connection) return std::optional<QuicConnection>(std::move(*connection));
  if (connection.error() == channel::RecvTimeoutError::Timeout) return std::optional<QuicConnection>();
  return std::unexpected(Error::no_listener_task());
}

// An empty queue gives an empty optional, and only a disconnected one gives the error.
std::expected<std::optional<QuicConnection>, Error> QuicListener::try_accept() {
  auto connection = handover_.try_recv();
  if (connection) return std::optional<QuicConnection>(std::move(*connection));
  if (connection.error() == channel::TryRecvError::Empty) return std::optional<QuicConnection>();
  return std::unexpected(Error::no_listener_task());
}

// The address is copied while the lock is held, as the task may replace it at any moment. A
// moved-from listener has no `shared_` and reports none.
std::optional<SocketAddress> QuicListener::local_addr() const {
  if (!shared_) return std::nullopt;
  std::lock_guard lock(shared_->mu);
  return shared_->local_addr;
}

}  // namespace tessa_sync_quic::server
