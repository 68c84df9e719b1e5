/*
 * Takes one network connection from start() to a resolved peer link and then moves bytes over it.
 * Platform updates arrive at handleStateUpdate(); on ready, readySteps() vets the interfaces,
 * after which coordinator TCP waits for pairing approval, other TCP goes straight to
 * acceptResolvedConnection(), and UDP first exchanges a greeting under a repeating one-second
 * check. The delegate decides whether a resolved connection is accepted. receivePartial() starts a
 * receive loop that re-arms itself until an error or the end of the stream. lock_ guards the
 * state, the callbacks, the delegate and the queue pointers, and completions are copied out and
 * run after it is released.
 */
#include "framework/Networking/P2P/es_peer_connection.h"

#include <fmt/format.h>

#include <cerrno>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_shared_util.h"

namespace framework::networking::p2p {

using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::log_info;
using connectivity::internal::log_warn;
using foundation::QXLogLevel;
using platform::network::ConnectionState;
using platform::network::NetworkError;
using platform::network::Received;

namespace {

std::string optionalName(const std::optional<platform::network::Interface>& interface) {
  return interface ? interface->name : std::string("nil");
}

// The context of every payload sent on a `protocol` connection, made once: a send costs no map.
const platform::network::ContentContext& sendContext(ESProtocol protocol) {
  static const platform::network::ContentContext stream = contentContext(ESCoordinatorMessageType::rawBytesPassthrough);
  static const platform::network::ContentContext datagram = [] {
    platform::network::ContentContext context;
    // With a best-effort service class the datagram context keeps its default identifier.
    if (ESConfig::serviceClass != platform::network::ServiceClass::bestEffort) context.identifier = "SessionData";
    return context;
  }();
  return protocol == ESProtocol::tcp ? stream : datagram;
}

}  // namespace

std::string ESPeerConnectionError::text() const {
  switch (kind) {
    case Kind::networkError: return fmt::format("networkError({})", error ? error->description() : std::string("nil"));
    case Kind::noData: return "noData";
    case Kind::unknown: return "unknown";
    case Kind::initialUdpAckTimedOut: return "initialUdpAckTimedOut";
  }
  return "unknown";
}

const std::shared_ptr<ESDeniedPeers>& ESDeniedPeers::shared() {
  // One list for the whole process, created on first use; the language runs this initialisation
  // once even when threads race for it. Holders share ownership, so the list lives as long as the
  // last of them.
  static const auto denied = std::make_shared<ESDeniedPeers>();
  return denied;
}

void ESDeniedPeers::deny(const std::string& peerId) {
  std::lock_guard guard(lock_);
  denied_.insert(peerId);
}

bool ESDeniedPeers::isDenied(const std::string& peerId) const {
  std::lock_guard guard(lock_);
  return denied_.contains(peerId);
}

// Like the factories below, this starts from a default State and sets only the fields its case
// uses, so nothing carries over from an earlier state. A connection that becomes ready after two
// timeouts has the default timeoutCount again, not 2, and so matches a freshly built ready state.
ESPeerConnection::State ESPeerConnection::State::resolving(ConnectionState platform) {
  State state;
  state.kind = Case::resolving;
  state.platform = std::move(platform);
  return state;
}

ESPeerConnection::State ESPeerConnection::State::failed(std::string reason) {
  State state;
  state.kind = Case::failed;
  state.reason = std::move(reason);
  return state;
}

ESPeerConnection::State ESPeerConnection::State::awaitingUdpAck(int timeoutCount) {
  State state;
  state.kind = Case::resolved;
  state.resolved = Resolved::awaitingUdpAck;
  state.timeoutCount = timeoutCount;
  return state;
}

ESPeerConnection::State ESPeerConnection::State::readyWith(Ready ready) {
  State state;
  state.kind = Case::resolved;
  state.resolved = Resolved::ready;
  state.ready = ready;
  return state;
}

ESPeerConnection::State ESPeerConnection::State::awaitingPairingApproval() {
  State state;
  state.kind = Case::resolved;
  state.resolved = Resolved::awaitingPairingApproval;
  return state;
}

ESPeerConnection::State ESPeerConnection::State::cancelled() {
  State state;
  state.kind = Case::cancelled;
  return state;
}

std::string ESPeerConnection::State::text() const {
  switch (kind) {
    case Case::resolving: return fmt::format("resolving({})", platform.text());
    case Case::failed: return fmt::format("failed(reason: \"{}\")", reason);
    case Case::uninitialized: return "uninitialized";
    case Case::cancelled: return "cancelled";
    // A resolved state needs its inner value as well, so it leaves this switch for the next one;
    // there, ready leaves again for the last line, which tells the two kinds of ready apart.
    case Case::resolved: break;
  }
  switch (resolved) {
    case Resolved::awaitingUdpAck: return fmt::format("resolved(awaitingUdpAck(timeoutCount: {}))", timeoutCount);
    case Resolved::awaitingPairingApproval: return "resolved(awaitingPairingApproval)";
    case Resolved::ready: break;
  }
  return ready == Ready::peerApproved ? "resolved(ready(peerApproved))" : "resolved(ready(receivedUdpAck))";
}

std::shared_ptr<ESPeerConnection> ESPeerConnection::make(std::shared_ptr<platform::network::Connection> connection,
                                                         const ESConfig& config,
                                                         std::weak_ptr<ESResolvedConnectionDelegate> resolvedConnectionDelegate,
                                                         std::optional<std::string> outgoingEndpoint, Environment environment) {
  // The object has to be owned by a shared_ptr because start() and the receive code use
  // weak_from_this(). `connection` must not be null: the log lines below already read it through
  // description(). Whether an outgoing endpoint is given only chooses the log line.
  auto made = std::make_shared<ESPeerConnection>(Passkey{}, std::move(connection), config,
                                                 std::move(resolvedConnectionDelegate), std::move(environment));
  if (outgoingEndpoint) {
    log(QXLogLevel::Debug, "[{}] PeerConnection outgoing connection endpoint: {}", made->description(), *outgoingEndpoint);
  } else {
    log(QXLogLevel::Debug, "{} PeerConnection incoming connection: {} w/ interface: {}", made->description(),
        made->connection_->description(), optionalName(made->connection_->currentPath().remoteInterface));
  }
  return made;
}

// role_ is read from the `environment` parameter, which environment_ later moves from. Members are
// initialised in the order of their declaration, so role_ has to stay declared ahead of
// environment_. Without a host the role is Server.
ESPeerConnection::ESPeerConnection(Passkey, std::shared_ptr<platform::network::Connection> connection, const ESConfig& config,
                                   std::weak_ptr<ESResolvedConnectionDelegate> delegate, Environment environment)
    : role_(environment.host && environment.host->isConnectivityClient() ? ExternalSocketRole::Client : ExternalSocketRole::Server),
      config_(config),
      connection_(std::move(connection)),
      consumeOnAsyncQueue_(config.socketRole == ESConfig::SocketRole::SessionData),
      environment_(std::move(environment)),
      delegate_(std::move(delegate)) {}

ESPeerConnection::~ESPeerConnection() {
  answerLimit_.cancel();
  firstMessageLimit_.cancel();
  releasePrompt(false);
  // The connection is shared and may outlive this object, so the handler is taken out of it.
  connection_->setStateUpdateHandler(nullptr);
  log(QXLogLevel::Debug, "{} deinit", description());
}

void ESPeerConnection::start() {
  std::shared_ptr<platform::dispatch::SerialQueue> queue;
  {
    std::lock_guard guard(lock_);
    // Only the first call gets past here, and a connection that has failed or been cancelled is no
    // longer uninitialized, so it is not started again. Testing and changing the state under one
    // lock lets just one of two racing calls through.
    if (state_.kind != State::Case::uninitialized) return;
    state_ = State::resolving(ConnectionState{ConnectionState::Kind::setup, std::nullopt});
    connectionQueue_ = std::make_shared<platform::dispatch::SerialQueue>(
        fmt::format("{}_{}", queueLabelPrefix, textForm(config_.protocolType)), environment_.clock);
    queue = connectionQueue_;
  }
  // Installed before the connection starts, or its first updates could be missed. The capture is
  // weak because this object owns the connection that holds the handler; a strong one would form a
  // cycle and keep both alive.
  connection_->setStateUpdateHandler([weak = weak_from_this()](const ConnectionState& update) {
    if (auto self = weak.lock()) self->handleStateUpdate(update);
  });
  connection_->start(queue);
}

void ESPeerConnection::setState(State state) {
  std::lock_guard guard(lock_);
  state_ = std::move(state);
}

ESPeerConnection::State ESPeerConnection::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

void ESPeerConnection::handleStateUpdate(const ConnectionState& update) {
  // The description in this line still shows the old state, since the update is applied below.
  log(QXLogLevel::Debug, "{} PeerConnection.connection.stateUpdateHandler: {}", description(), update.text());
  switch (update.kind) {
    case ConnectionState::Kind::setup:
    case ConnectionState::Kind::preparing:
      setState(State::resolving(update));
      return;
    case ConnectionState::Kind::waiting:
      setState(State::resolving(update));
      log_error("{} non-fatal error with waiting conn: {}: {}", description(), connection_->description(),
                update.error ? update.error->description() : std::string("nil"));
      return;
    case ConnectionState::Kind::ready:
      readySteps();
      return;
    case ConnectionState::Kind::failed: {
      const std::string error = update.error ? update.error->description() : std::string("nil");
      log_error("[{} [{}] stateUpdateHandler failed error: {}", description(), textForm(config_.protocolType), error);
      connection_->setStateUpdateHandler(nullptr);
      setState(State::failed("stateUpdateHandler failed error: " + error));
      // A failed connection still holds its socket; closing it is ours to do. Its cancelled
      // update no longer reaches us, so the owner hears of the end here.
      connection_->cancel();
      reportEnded();
      return;
    }
    case ConnectionState::Kind::cancelled: {
      log_info("{} stateUpdateHandler cancelled", description());
      {
        std::lock_guard guard(lock_);
        // A connection that failed and was then closed keeps saying why it failed.
        if (state_.kind != State::Case::failed) state_ = State::cancelled();
      }
      reportEnded();
      return;
    }
  }
}

// Runs the cancelled completion at most once, whether a failed or a cancelled update gets here
// first. The flag is set and the completion copied under lock_, but the call comes after its
// release, so the completion may use methods that take the lock. A completion has to be set before
// the end is reported, because later ones are only stored.
void ESPeerConnection::reportEnded() {
  firstMessageLimit_.cancel();
  CancelledCompletion completion;
  {
    std::lock_guard guard(lock_);
    if (endReported_) return;
    endReported_ = true;
    completion = cancelledCompletion_;
  }
  if (completion) completion(*this);
}

bool ESPeerConnection::interfaceAllowed(std::string_view name) const {
  // A check supplied by the environment replaces the config's rule; the two are not combined.
  return environment_.interfaceAllowed ? environment_.interfaceAllowed(name) : config_.isInterfaceAllowed(name);
}

// A missing local interface makes the state failed. A prohibited local interface, a missing remote
// one or a mismatch cancels only the current endpoint and sets no state, leaving that to later
// updates. Both ends must agree in name and in type, so en0 against bridge0 is turned down even if
// both are of one type.
void ESPeerConnection::readySteps() {
  auto local = interface(Endpoint::local);
  if (!local) {
    const std::string reason = "Unable to obtain current path interface for connection: " + connection_->description();
    log_warn("{} {}", description(), reason);
    setState(State::failed(reason));
    return;
  }
  if (!interfaceAllowed(local->name)) {
    log_info("{} Cancelling prohibited interface: {}", description(), local->name);
    connection_->cancelCurrentEndpoint();
    return;
  }
  auto remote = interface(Endpoint::remote);
  if (!remote) {
    log_info("{} Expected remote interface for {} - cancelling", description(), connection_->description());
    connection_->cancelCurrentEndpoint();
    return;
  }
  if (local->name != remote->name || local->type != remote->type) {
    log_info("{} Mismatched local & remote interfaces - names: `{}`, {}, types: `{}`, {}  - cancelling", description(),
             local->name, remote->name, platform::network::textForm(local->type), platform::network::textForm(remote->type));
    connection_->cancelCurrentEndpoint();
    return;
  }
  if (config_.protocolType == ESProtocol::tcp) {
    if (config_.socketRole == ESConfig::SocketRole::Coordinator) {
      // Set before processCoordinatorState() runs, so that a state chosen there is not overwritten
      // here. Only the server side limits the wait for the first message; reportEnded() and the
      // destructor cancel that limit.
      setState(State::awaitingPairingApproval());
      if (role_ == ExternalSocketRole::Server) armFirstMessageLimit();
      processCoordinatorState();
    } else {
      // TCP outside the coordinator role has neither greeting nor approval step, so the delegate's
      // answer alone makes it ready.
      acceptResolvedConnection();
    }
    return;
  }
  // The state has to be awaitingUdpAck before the receive is set up, because the check started
  // there stops on other states. Sending comes before listening, so two ends running this code do
  // not wait for each other to begin.
  setState(State::awaitingUdpAck(0));
  sendInitialUDPMsg();
  receiveInitialUDP();
}

void ESPeerConnection::sendInitialUDPMsg() {
  log_info("{}  sending initialUDPMsg", description());
  const auto& text = ESConfig::initialUDPMsg;
  send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void ESPeerConnection::receiveInitialUDP() {
  if (state() == State::readyWith(State::Ready::receivedUdpAck)) return;
  log_info("[{}] Awaiting initialUDPMsg", description());
  setupReceiveInitialUDPTimeout();
  // Minimum and maximum are both the greeting's length, so the receive asks for exactly that many
  // bytes.
  const std::size_t length = ESConfig::initialUDPMsg.size();
  connection_->receive(length, length, [weak = weak_from_this()](Received received) {
    auto self = weak.lock();
    if (!self) return;
    // An error or missing data ends this receive but leaves the state at awaitingUdpAck. The
    // one-second checks therefore go on counting and report a timeout to the delegate, unless
    // something else changes the state first.
    if (received.error) {
      log_error("{} Bailing after PeerConnection.receiveInitialUDP() error: {}", self->description(),
                received.error->description());
      return;
    }
    if (!received.data) {
      log_error("{}  No data byte buffer available: nil", self->description());
      return;
    }
    const std::string text(received.data->begin(), received.data->end());
    if (text == ESConfig::initialUDPMsg) {
      log_info("{} Received initialUDPMsg: {}", self->description(), text);
      self->acceptResolvedConnection();
      return;
    }
    log_error(
        "  Failed to extract a matching initialUDPMsg string from data: {} bytes. It's possible the peer's\n  connection "
        "mutated to ready and is already sending udp data (e.g. likely only a pulse at this\n  point) which somehow "
        "arrived before our initialUDP msg. Cancelling connection.",
        received.data->size());
    // The cancel may bring a cancelled update of its own. In either order the state ends as
    // failed: handleStateUpdate() keeps a failed state it finds, and the setState() below replaces
    // a cancelled one.
    self->connection_->cancel();
    self->setState(State::failed("Invalid initial UDP message received"));
    if (auto delegate = self->resolvedDelegate()) delegate->peerConnectionDidFail({ESPeerConnectionError::Kind::unknown, std::nullopt});
  });
}

void ESPeerConnection::setupReceiveInitialUDPTimeout() {
  auto queue = connectionQueue();
  if (!queue) return;
  // Each check schedules the next, and the count travels in the state. With kInitialUdpChecks at
  // n, the checks see the counts 0 to n - 1; the last finds (n - 1) + 1 not below n, logs "n of n"
  // and reports the timeout, about n seconds after the first was scheduled. The config is copied
  // so that the log line can still name the connection once the object is gone.
  queue->asyncAfter(std::chrono::milliseconds(1000), [weak = weak_from_this(), config = config_] {
    auto self = weak.lock();
    if (!self) {
      log_info("{} setupReceiveInitialUDPTimeout peerConnection is nil -- Expired waiting for initualUDPmsg", config.description());
      return;
    }
    const State now = self->state();
    if (now == State::readyWith(State::Ready::receivedUdpAck)) {
      log_info("{} inner state: {} receivedUdpAck for intialUDPMsg", self->description(), self->connection_->state().text());
      return;
    }
    // A connection that failed or was cancelled in the meantime ends the chain here, so it is not
    // reported as timed out as well.
    if (now.kind != State::Case::resolved || now.resolved != State::Resolved::awaitingUdpAck) {
      log_info("{} setupReceiveInitialUDPTimeout peerConnection is not in an `awaitingUdpAck` state -- Expired waiting for initualUDPmsg",
               self->description());
      return;
    }
    log_info("{} setupReceiveInitialUDPTimeout still waiting for initialUDPmsg", self->description());
    if (now.timeoutCount + 1 < kInitialUdpChecks) {
      self->setState(State::awaitingUdpAck(now.timeoutCount + 1));
      self->setupReceiveInitialUDPTimeout();
      return;
    }
    log_error("{} awaiting initialUDPMsg timed out [{} of {}]", self->description(), now.timeoutCount + 1, kInitialUdpChecks);
    if (auto delegate = self->resolvedDelegate()) {
      delegate->peerConnectionDidFail({ESPeerConnectionError::Kind::initialUdpAckTimedOut, std::nullopt});
    }
  });
}

void ESPeerConnection::acceptResolvedConnection() {
  auto delegate = resolvedDelegate();
  // The delegate is held weakly, so it may be gone by now; a connection that nobody can take over
  // is cancelled.
  if (!delegate) {
    log_info("{} No delegate to have resolved connection (cancelling it) {}", description(), description());
    connection_->cancel();
    return;
  }
  // Inside this call state() still gives the waiting state, because ready is set only once the
  // delegate has accepted.
  if (!delegate->peerConnectionDidResolve(*this)) {
    log_info("{} Resolved connection not accepted by `ESResolvedConnectionDelegate` - cancelling", description());
    connection_->cancel();
    return;
  }
  // receivedUdpAck is also the value that receiveInitialUDP() and the timeout check look for in
  // order to stop.
  setState(State::readyWith(config_.protocolType == ESProtocol::tcp ? State::Ready::peerApproved : State::Ready::receivedUdpAck));
  log_info("{} accepted as fully resolved and ready", description());
}

void ESPeerConnection::receivePartial() {
  std::optional<Received> early;
  {
    std::lock_guard guard(lock_);
    // While the pairing's watch is reading, a second receive could take bytes out of turn, so the
    // request is only noted in loopWaiting_.
    if (watching_) {
      loopWaiting_ = true;
      return;
    }
    // The exchange empties watched_, so the bytes read early are delivered once.
    early = std::exchange(watched_, std::nullopt);
  }
  if (!early) {
    armReceive();
    return;
  }
  // What the pairing's watch read after the approval: the loop's first receive, in order.
  if (auto queue = connectionQueue()) {
    // Posted to the connection's queue, so the completion does not run inside the caller of
    // receivePartial(). handleReceived() arms the next receive itself, which is why armReceive()
    // is not called on this path.
    queue->async([weak = weak_from_this(), early = std::move(*early)]() mutable {
      if (auto self = weak.lock()) self->handleReceived(std::move(early));
    });
  }
}

void ESPeerConnection::armReceive() {
  // A single byte completes the receive, so data is passed on as it comes, in pieces of at most
  // maxRecvLength bytes. handleReceived() arms the next one, which keeps one receive of the loop
  // outstanding at a time.
  connection_->receive(1, static_cast<std::size_t>(config_.maxRecvLength), [weak = weak_from_this()](Received received) {
    if (auto self = weak.lock()) self->handleReceived(std::move(received));
  });
}

void ESPeerConnection::handleReceived(Received received) {
  std::optional<NetworkError> error = received.error;
  // The end of the stream: nothing more will come, so the loop ends here instead of re-arming.
  if (!error && !received.data && received.isComplete && config_.protocolType == ESProtocol::tcp) {
    // Turning the end into an error sends it down the failure path below. UDP is left out, since a
    // complete datagram says nothing about the end of the traffic.
    error = NetworkError{ENOTCONN, "The peer ended the stream"};
  }
  RecvCompletion completion;
  {
    std::lock_guard guard(lock_);
    // Copied so that it can run without lock_; a completion replaced meanwhile takes effect from
    // the next receive.
    completion = recvCompletion_;
  }
  if (error) {
    log_error("{} Bailing after PeerConnection.receivePartial error: {}", description(), error->description());
    // Without a completion the loop ends all the same, and only the log line tells of it.
    if (!completion) return;
    std::expected<std::vector<std::uint8_t>, ESPeerConnectionError> failure =
        std::unexpected(ESPeerConnectionError{ESPeerConnectionError::Kind::networkError, error});
    // Session data goes up through the FFI queue; the failure follows it there, never ahead of it.
    if (consumeOnAsyncQueue_) {
      ffiQueue()->async([completion, failure] { completion(failure); });
    } else {
      completion(failure);
    }
    return;
  }
  if (received.data && completion) {
    // Session data is queued and the next receive armed at once, so a slow consumer does not hold
    // up reading. In the other roles the completion runs right here, and the next receive waits
    // until it returns.
    if (consumeOnAsyncQueue_) {
      ffiQueue()->async([completion, data = std::move(*received.data)]() mutable { completion(std::move(data)); });
    } else {
      completion(std::move(*received.data));
    }
  } else if (received.data) {
    log_warn("{} No receive completion handler available \u2013 sinking {} bytes", description(), received.data->size());
  } else {
    log_warn("{} No data byte buffer available: nil", description());
  }
  // Delivered data, data without a completion and an empty receive all lead here; only the error
  // path above leaves the loop.
  armReceive();
}

void ESPeerConnection::send(std::span<const std::uint8_t> bytes) {
  const ConnectionState platform = connection_->state();
  // Nothing is kept for later: bytes handed over before the connection is ready, or after it has
  // ended, are dropped with a warning.
  if (platform.kind != ConnectionState::Kind::ready) {
    log_warn("{} skipping send for {} bytes, connection state not ready: {}", description(), bytes.size(), platform.text());
    return;
  }
  // A failed send is only logged here; it changes neither the state nor the receive loop.
  connection_->sendInPlace(bytes, sendContext(config_.protocolType), true, [weak = weak_from_this()](const NetworkError& error) {
    auto self = weak.lock();
    log_error("[{}] send err: {}", self ? self->config_.description() : std::string("nil"), error.description());
  });
}

std::optional<platform::network::Interface> ESPeerConnection::interface(Endpoint end) const {
  const auto path = connection_->currentPath();
  return end == Endpoint::local ? path.localInterface : path.remoteInterface;
}

std::string ESPeerConnection::interfacesDescription() const {
  return fmt::format("[{}-{}] {} <--> {}", textForm(config_.protocolType), textForm(config_.socketRole),
                     optionalName(interface(Endpoint::local)), optionalName(interface(Endpoint::remote)));
}

// Goes through state(), which takes lock_, so keep calls to it, log lines included, out of code
// that already holds the lock. The endpoints stay blank unless both are known.
std::string ESPeerConnection::description() const {
  const auto path = connection_->currentPath();
  std::string endpoints;
  if (path.localEndpoint && path.remoteEndpoint) {
    endpoints = fmt::format("-[Local/Remote host: `{}` <-> `{}`, Local/Remote port: `{}` <-> `{}`]", path.localEndpoint->host,
                            path.remoteEndpoint->host, path.localEndpoint->port, path.remoteEndpoint->port);
  }
  return fmt::format("{} {}-[{}]-[nwc: {}]-[{}]", ESSharedUtil::addressDescription(this), config_.description(), state().text(),
                     connection_->state().text(), endpoints);
}

void ESPeerConnection::setRecvCompletion(RecvCompletion completion) {
  std::lock_guard guard(lock_);
  recvCompletion_ = std::move(completion);
}

void ESPeerConnection::setConnectionCancelledCompletion(CancelledCompletion completion) {
  std::lock_guard guard(lock_);
  cancelledCompletion_ = std::move(completion);
}

void ESPeerConnection::setResolvedConnectionDelegate(std::weak_ptr<ESResolvedConnectionDelegate> delegate) {
  std::lock_guard guard(lock_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<ESResolvedConnectionDelegate> ESPeerConnection::resolvedDelegate() const {
  std::lock_guard guard(lock_);
  // The strong pointer keeps the delegate alive while the caller uses it, and the call itself
  // happens after lock_ is released. It is null when no delegate was set or it is gone.
  return delegate_.lock();
}

std::shared_ptr<platform::dispatch::SerialQueue> ESPeerConnection::connectionQueue() const {
  std::lock_guard guard(lock_);
  return connectionQueue_;
}

const std::shared_ptr<platform::dispatch::SerialQueue>& ESPeerConnection::ffiQueue() {
  std::lock_guard guard(lock_);
  // Created on first use and under the lock, so racing callers get the same queue and the order of
  // the session data holds.
  if (!ffiQueue_) ffiQueue_ = std::make_shared<platform::dispatch::SerialQueue>(std::string(ffiQueueLabel));
  return ffiQueue_;
}

platform::dispatch::MainQueue& ESPeerConnection::mainQueue() const {
  // A queue given by the environment takes the place of the platform's main queue.
  return environment_.mainQueue ? *environment_.mainQueue : *platform::dispatch::main_queue();
}

ESCoordinatorState& ESPeerConnection::coordinator() {
  // Built on first use from the role fixed in the constructor. lock_ is not taken here, so calls
  // must not overlap.
  if (!coordinatorState_) coordinatorState_.emplace(role_);
  return *coordinatorState_;
}

const ESCoordinatorState& ESPeerConnection::coordinatorState() { return coordinator(); }

}  // namespace framework::networking::p2p
