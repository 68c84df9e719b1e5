/*
 * Runs the coordinator and session data sockets of one interface, from finding a peer to carrying
 * bytes. make() opens the coordinator socket; its result triggers the session data socket, and
 * once both are connected the state goes from resolving to resolved. startReceiving() then
 * installs the inbound handler and moves to receiving, while an error can lead to fatalError and
 * stop() ends in stopped. Socket callbacks hold weak references to the controller. Fields behind
 * lock_ are copied out before sockets or handlers are called, because those may block or come back
 * for the lock.
 */
#include "framework/Networking/P2P/Router/es_runtime_controller.h"

#include <fmt/format.h>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_shared_util.h"

namespace framework::networking::p2p {

using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::log_info;
using connectivity::internal::log_warn;
using foundation::QXLogLevel;
using State = ESRuntimeControllerState;

namespace {

// A success can still carry an empty pointer, which prints as success(nil).
std::string resultText(const std::expected<std::shared_ptr<ESPeerConnection>, ESPeerConnectionError>& result) {
  if (!result) return fmt::format("failure({})", result.error().text());
  return fmt::format("success({})", *result ? (*result)->description() : std::string("nil"));
}

// Both predicates serve as the keep argument of assign(): with isFatal the first fatal error stays
// in place, with isStopped a second stop is not reported.
bool isFatal(const State& state) { return state.kind == State::Case::fatalError; }
bool isStopped(const State& state) { return state.kind == State::Case::stopped; }

}  // namespace

std::string ESRuntimeControllerState::text() const {
  switch (kind) {
    case Case::resolving: return "Resolving";
    // A fatal state without an error object prints as "Error: unknown".
    case Case::fatalError: return "Error: " + (error ? error->text() : std::string("unknown"));
    case Case::resolved: return "Resolved";
    case Case::receiving: return "Receiving";
    case Case::stopped: return "Stopped";
  }
  return "Resolving";
}

// ExternalSocket

std::shared_ptr<ExternalSocket> ExternalSocket::make(const ESConfig& config, ESResolvedHandler resolvedCompletion,
                                                     RecvInboundCompletion recvInboundCompletion,
                                                     const ESRuntimeEnvironment& environment) {
  // The socket exists before its connector, because the receive callback below needs a weak
  // reference to it.
  auto socket = std::make_shared<ExternalSocket>(Passkey{}, config, std::move(recvInboundCompletion));
  log_info("{} External socket init()", config.description());
  // A supplied factory wins over the host's role. Without one, a connectivity client browses, and
  // another host, or none at all, listens.
  if (environment.makeConnector) {
    socket->connector_ = environment.makeConnector(config, std::move(resolvedCompletion));
  } else if (environment.host && environment.host->isConnectivityClient()) {
    log_info("{} creating client browser", config.description());
    socket->connector_ = std::make_shared<ESConnectorBrowser>(config, std::move(resolvedCompletion), environment.discovery);
  } else {
    log_info("{} creating server listener", config.description());
    socket->connector_ = std::make_shared<ESConnectorListener>(config, std::move(resolvedCompletion), environment.discovery);
  }
  // The socket owns the connector and the connector holds this callback, so a strong reference
  // here would form a cycle and keep both alive.
  std::weak_ptr<ExternalSocket> weak = socket;
  socket->connector_->setRecvCompletion([weak](auto result) {
    auto self = weak.lock();
    if (!self) return;
    RecvInboundCompletion completion;
    {
      // Copied under the lock and called after it, so the receiver is free to block or to use this
      // socket.
      std::lock_guard guard(self->lock_);
      completion = self->recvInboundCompletion_;
    }
    if (completion) completion(std::move(result));
  });
  return socket;
}

ExternalSocket::ExternalSocket(Passkey, const ESConfig& config, RecvInboundCompletion recvInboundCompletion)
    : recvInboundCompletion_(std::move(recvInboundCompletion)), config_(config) {}

ExternalSocket::~ExternalSocket() {
  if (connector_) connector_->stop();
  log(QXLogLevel::Debug, "{} External socket deinit()", description());
}

std::string ExternalSocket::description() const {
  return fmt::format("{} {} ", ESSharedUtil::addressDescription(this), config_.description());
}

// ESRuntimeController

std::shared_ptr<ESRuntimeController> ESRuntimeController::make(platform::network::TxtRecord ourTXTRecord,
                                                               ESInterface requiredInterface,
                                                               StateUpdateHandler stateUpdateHandler,
                                                               ESRuntimeEnvironment environment) {
  // The coordinator socket is made here and not in the constructor, since weak_from_this() gives a
  // usable reference only after a shared_ptr owns the controller.
  auto controller = std::make_shared<ESRuntimeController>(Passkey{}, std::move(ourTXTRecord), requiredInterface,
                                                          std::move(stateUpdateHandler), std::move(environment));
  std::weak_ptr<ESRuntimeController> weak = controller;
  auto coordinator = controller->makeCoordinatorRuntime(requiredInterface, [weak, requiredInterface](Resolution result) {
    auto self = weak.lock();
    if (!self) return;
    log_info("{} resolved with {}, attempting to resolve session data socket", self->description(), resultText(result));
    // A success may hold no connection, and a path may have no remote endpoint;
    // coordinatorPeerHost_ then stays as it was. The guard ends with this block, before
    // resolveSessionData() takes the same lock.
    if (result && *result) {
      const auto remote = (*result)->connection()->currentPath().remoteEndpoint;
      std::lock_guard guard(self->lock_);
      if (remote) self->coordinatorPeerHost_ = remote->host;
    }
    // Called for a failed result as well; the checks in resolveSessionData() decide whether a
    // session socket is opened.
    self->resolveSessionData(requiredInterface);
  });
  std::lock_guard guard(controller->lock_);
  controller->coordinator_ = std::move(coordinator);
  return controller;
}

ESRuntimeController::ESRuntimeController(Passkey, platform::network::TxtRecord ourTXTRecord, ESInterface requiredInterface,
                                         StateUpdateHandler stateUpdateHandler, ESRuntimeEnvironment environment)
    : ourTXTRecord_(std::move(ourTXTRecord)),
      requiredInterface_(requiredInterface),
      environment_(std::move(environment)),
      stateUpdateHandler_(std::move(stateUpdateHandler)) {
  // Not reported: nobody can hold the controller yet.
  state_.resolving = requiredInterface == ESInterface::usb ? State::InnerResolvingState::usb : State::InnerResolvingState::awdl;
}

ESRuntimeController::~ESRuntimeController() {
  log(QXLogLevel::Debug, "{} ESRuntimeController deinit()", description());
  // A controller that nobody stopped still closes its sockets and reports stopped on its way out.
  stop();
}

// Takes the state as an argument and so needs no lock. description() fetches it through state()
// and must not run with lock_ held.
std::string ESRuntimeController::descriptionOf(const ESRuntimeControllerState& state) const {
  return fmt::format("[{}]-[ESRuntimeController {} State: {}]: ", rawValue(requiredInterface_),
                     ESSharedUtil::addressDescription(this), state.text());
}

std::string ESRuntimeController::description() const { return descriptionOf(state()); }

ESRuntimeControllerState ESRuntimeController::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

// The new handler is not called for the current state, so a caller who sets it late has to read
// state() as well.
void ESRuntimeController::setStateUpdateHandler(StateUpdateHandler handler) {
  std::lock_guard guard(lock_);
  stateUpdateHandler_ = std::move(handler);
}

std::shared_ptr<ExternalSocket> ESRuntimeController::coordinatorSocket() const {
  std::lock_guard guard(lock_);
  return coordinator_;
}

// The returned pointer keeps the socket alive for the caller even if a retry replaces sessionData_
// in the meantime.
std::shared_ptr<ExternalSocket> ESRuntimeController::sessionDataSocket() const {
  std::lock_guard guard(lock_);
  return sessionData_;
}

// Gives 4 for a usb coordinator and 3 otherwise. A router processor that has no channels yet
// derives its own interface from this value.
sorvik_session_connection_type_t ESRuntimeController::interface() const {
  const auto coordinator = coordinatorSocket();
  if (!coordinator) {
    log_warn("{} interface is undefined because no coordinator runtime is available; returning P2P Wi-Fi since the "
             "result cannot be optional",
             description());
    return 3;
  }
  return coordinator->config().requiredInterface == ESInterface::usb ? 4 : 3;
}

// keep is asked about the current state under the same lock as the write, so no change can slip in
// between. When it returns true, the new state is dropped without log line or report. It is a
// plain function pointer, so a lambda passed here cannot capture.
void ESRuntimeController::assign(ESRuntimeControllerState state, bool (*keep)(const ESRuntimeControllerState&)) {
  StateUpdateHandler handler;
  // Read before the state moves into place: the moved-from value has lost its error's text.
  const std::string text = state.text();
  {
    std::lock_guard guard(lock_);
    if (keep && keep(state_)) return;
    state_ = std::move(state);
    // Called after the lock is released, because the handler gets the controller and may ask for
    // state(), which locks again. By then another thread may have moved the state on, so the
    // handler cannot assume it sees the state assigned here.
    handler = stateUpdateHandler_;
  }
  log_info("{} Set state to: {}", description(), text);
  if (handler) handler(*this);
}

ESConfig ESRuntimeController::makeConfig(ESProtocol protocol, ESConfig::SocketRole role, ESInterface interface) const {
  // A missing host counts as not being a connectivity client.
  return ESConfig(protocol, role, interface, ourTXTRecord_,
                  environment_.host && environment_.host->isConnectivityClient());
}

std::shared_ptr<ExternalSocket> ESRuntimeController::makeCoordinatorRuntime(ESInterface interface,
                                                                            ESResolvedHandler resolvedCompletion) {
  // coordinatorSocket() gives null in this mode, which is why its callers check the pointer before
  // use.
  if (runtimeOptions_ == RuntimeOptions::sessionDataOnly) {
    log(QXLogLevel::Debug, "{} No coordinator socket in options setup", description());
    return nullptr;
  }
  std::weak_ptr<ESRuntimeController> weak = weak_from_this();
  return ExternalSocket::make(makeConfig(ESProtocol::tcp, ESConfig::SocketRole::Coordinator, interface),
                              std::move(resolvedCompletion),
                              [weak](auto result) {
                                if (auto self = weak.lock()) self->coordinatorReceived(std::move(result));
                              },
                              environment_);
}

// Filter in front of resolveSessionDataSocket(): a request passes when a coordinator socket exists
// on the same interface, the options allow a session socket and none is connected yet. A retry
// after a timeout calls the socket method directly and skips these checks.
void ESRuntimeController::resolveSessionData(ESInterface interface) {
  log_info("{} resolving session data", description());
  const auto coordinator = coordinatorSocket();
  if (!coordinator) return;
  if (interface != coordinator->config().requiredInterface) {
    log_info("{} session data resolve request for interface `{}` does not match coordinator interface of `{}`",
             description(), rawValue(interface), rawValue(coordinator->config().requiredInterface));
    return;
  }
  if (resolved()) {
    log_info("{} session data socket already resolved, skipping resolveSessionDataSocket()", description());
    return;
  }
  if (runtimeOptions_ == RuntimeOptions::coordinatorOnly) return;
  if (auto session = sessionDataSocket(); session && session->hasResolvedConnection()) {
    log_info("{} session data socket already resolved", description());
    return;
  }
  log_info("{} attempting to resolve session data external socket", description());
  resolveSessionDataSocket(interface);
}

// Opens a new session data socket and puts it in the place of the one before, so a retry starts
// with a fresh connector.
void ESRuntimeController::resolveSessionDataSocket(ESInterface interface) {
  if (runtimeOptions_ == RuntimeOptions::coordinatorOnly) {
    log(QXLogLevel::Debug, "{} No session data socket in options setup", description());
    return;
  }
  auto config = makeConfig(ESConfig::sessionDataProtocol, ESConfig::SocketRole::SessionData, interface);
  {
    std::lock_guard guard(lock_);
    // Host of the coordinator's peer as stored by the callback in make(). It is still at its
    // initial value if that connection showed no remote endpoint.
    config.onlyFromHost = coordinatorPeerHost_;
  }
  std::weak_ptr<ESRuntimeController> weak = weak_from_this();
  auto socket = ExternalSocket::make(
      config,
      [weak](Resolution result) {
        auto self = weak.lock();
        if (!self) return;
        log_info("{} session data resolvedResult: {}", self->description(), resultText(result));
        // A failure leads to a retry or to fatalError; a success asks whether the sockets that are
        // needed are now all connected.
        if (!result) {
          self->sessionDataResolveFailed(result.error());
        } else {
          self->updateResolvedState();
        }
      },
      [weak](auto result) {
        if (auto self = weak.lock()) self->sessionDataReceived(std::move(result));
      },
      environment_);
  std::shared_ptr<ExternalSocket> previous;
  {
    std::lock_guard guard(lock_);
    // Swapped under the lock, so a reader gets either the old socket or the new one. The old one
    // is kept in previous to outlast the guard.
    previous = std::exchange(sessionData_, std::move(socket));
  }
  // Released outside the lock: its teardown stops its connector, which may wait for its queue.
  previous.reset();
}

// Two ways out: initialUdpAckTimedOut opens a new session socket at once and leaves the state
// alone, with no count of tries kept here; another error becomes fatalError. Receive errors of the
// session socket come through here as well.
void ESRuntimeController::sessionDataResolveFailed(const ESPeerConnectionError& error) {
  if (error.kind == ESPeerConnectionError::Kind::initialUdpAckTimedOut) {
    log_info("initialUdpAckTimedOut - retrying to resolve session data shortly");
    resolveSessionDataSocket(requiredInterface_);
    return;
  }
  log_info("{} mutating to fatalError state due to error: {}", description(), error.text());
  assign(State::fatal(error), &isFatal);
}

void ESRuntimeController::updateResolvedState() {
  // A late callback must not bring a receiving, failed or stopped controller back to resolved. The
  // lambda below repeats this test under the lock: if stop() comes in between, the kind is stopped
  // by then, keep returns true and the controller stays stopped.
  if (state().kind != State::Case::resolving) return;
  if (resolved()) {
    log_info("{} Mutating to resolved state", description());
    assign(State::of(State::Case::resolved), [](const State& now) { return now.kind != State::Case::resolving; });
  } else {
    log_info("{} Not yet resolved", description());
  }
}

bool ESRuntimeController::coordinatorResolved() {
  const auto coordinator = coordinatorSocket();
  if (coordinator && coordinator->hasResolvedConnection()) return true;
  log(QXLogLevel::Debug, "{} Coordinator socket not yet resolved", description());
  return false;
}

// runtimeOptions_ decides which sockets count: sessionDataOnly skips the coordinator,
// coordinatorOnly asks for nothing more than the coordinator, and otherwise both must be
// connected. The answer comes from the sockets themselves and not from state_.
bool ESRuntimeController::resolved() {
  if (runtimeOptions_ != RuntimeOptions::sessionDataOnly) {
    if (!coordinatorResolved()) {
      log(QXLogLevel::Debug, "{} Coordinator socket not yet resolved", description());
      return false;
    }
    if (runtimeOptions_ == RuntimeOptions::coordinatorOnly) return true;
  }
  const auto session = sessionDataSocket();
  if (session && session->hasResolvedConnection()) return true;
  log(QXLogLevel::Debug, "{} Session data socket not yet resolved", description());
  return false;
}

// Takes the handler in the resolved state. On the early returns the handler is dropped and not
// kept for later, so a caller who came too soon has to call again once the state is resolved.
void ESRuntimeController::startReceiving(ProcessInboundBytesHandler handler) {
  const auto now = state();
  if (now.kind == State::Case::receiving) {
    log_info("[{}] Runtime already resolved and ready/receiving.", description());
    return;
  }
  if (now.kind != State::Case::resolved) {
    log_info("{} startReceiving(): Router is ready but waiting to start socket receiving because runtime is not yet fully "
             "resolved. Once resolved this will be called again.",
             description());
    return;
  }
  const auto coordinator = coordinatorSocket();
  const auto session = sessionDataSocket();
  // Checked again although the state is resolved, because the connectors of both sockets are
  // dereferenced below.
  if (!coordinator || !session) {
    log_error("{} Failed to start receiving for both coordinator and session data sockets because one of the runtimes "
              "was not yet available. coordinator resolved: {}, session data resolved: {}",
              description(), coordinatorResolved() ? "true" : "false",
              session ? (session->hasResolvedConnection() ? "true" : "false") : "nil");
    return;
  }
  log_info("{} processInboundBytesHandler set, starting receiving", description());
  {
    // Stored before either connector receives, so no byte arrives without it.
    std::lock_guard guard(lock_);
    processInboundBytesHandler_ = std::move(handler);
  }
  // The connectors begin before the state changes, so a first chunk can reach the handler while
  // the state still says resolved.
  coordinator->connector().beginReceiving();
  session->connector().beginReceiving();
  assign(State::of(State::Case::receiving));
}

void ESRuntimeController::coordinatorReceived(std::expected<std::vector<std::uint8_t>, ESPeerConnectionError> result) {
  if (!result) {
    log_error("{} Inbound coordinator recv error: {}. Mutating to fatalError state", description(), result.error().text());
    // A networkError ends in fatalError, unless the state is fatal already; other kinds of
    // coordinator error leave the state unchanged.
    if (result.error().kind == ESPeerConnectionError::Kind::networkError) assign(State::fatal(result.error()), &isFatal);
    return;
  }
  ProcessInboundBytesHandler handler;
  {
    std::lock_guard guard(lock_);
    // Copied so that the call below runs without lock_. The router processor's handler can wait
    // until the engine takes the chunk, and stop() needs the lock meanwhile to clear the handler.
    handler = processInboundBytesHandler_;
  }
  // No handler is set before startReceiving() has got through or after stop(); bytes that come in
  // then are logged by size and dropped.
  if (!handler) {
    log_warn("{} no processInboundBytesHandler, sinking coordinator data (likely video handshake or state sync) {} bytes",
             description(), result->size());
    return;
  }
  handler(ESRouterChannels::Role::coordinator, *result);
}

void ESRuntimeController::sessionDataReceived(std::expected<std::vector<std::uint8_t>, ESPeerConnectionError> result) {
  if (!result) {
    log_info("{} session data recv inbound error: {}", description(), result.error().text());
    // Unlike a coordinator error, this one goes through the retry decision: initialUdpAckTimedOut
    // opens a new socket, other errors are fatal.
    sessionDataResolveFailed(result.error());
    return;
  }
  ProcessInboundBytesHandler handler;
  {
    std::lock_guard guard(lock_);
    handler = processInboundBytesHandler_;
  }
  if (!handler) {
    log_warn("{} no processInboundBytesHandler, sinking sessionData (likely pulse) {} bytes", description(), result->size());
    return;
  }
  handler(ESRouterChannels::Role::sessionData, *result);
}

// Runs on the router processor's outbound threads. A missing socket costs the chunk and a warning;
// no error goes back to the caller.
void ESRuntimeController::sendOutbound(bool coordinator, const std::uint8_t* bytes, std::int64_t len) {
  const auto socket = coordinator ? coordinatorSocket() : sessionDataSocket();
  if (!socket) {
    log_warn("{}{}", description(),
             coordinator ? " No coordinator runtime available to send outbound data."
                         : " No session runtime available to send outbound data.");
    return;
  }
  // A length of zero or below becomes an empty span. Without the test, -1 would turn into the
  // largest std::size_t and the span would run far past the buffer. The span does not own the
  // bytes; they have to stay valid for the whole call.
  socket->send(std::span<const std::uint8_t>(bytes, len > 0 ? static_cast<std::size_t>(len) : 0));
}

// The wrapper is not used here. The router processor keeps it until this call returns, and with it
// the buffer that bytes points into.
void ESRuntimeController::sendOutboundBytesCoordinator(const std::uint8_t* bytes, std::int64_t len,
                                                       const connectivity::QXSorvikSessionBytes&) {
  sendOutbound(true, bytes, len);
}

void ESRuntimeController::sendOutboundBytesSession(const std::uint8_t* bytes, std::int64_t len,
                                                   const connectivity::QXSorvikSessionBytes&) {
  sendOutbound(false, bytes, len);
}

void ESRuntimeController::stop() {
  const auto now = state();
  // A repeated stop ends here. Two threads can still both pass this test, and isStopped in the
  // assign() below then lets just one of them report.
  if (now.kind == State::Case::stopped) return;
  log_info("{} ESRuntime stopping - cancelling all coordinator and session connections, browsers, and listeners: current "
           "state: {}",
           description(), now.text());
  const auto coordinator = coordinatorSocket();
  const auto session = sessionDataSocket();
  if (coordinator) coordinator->connector().stop();
  if (session) session->connector().stop();
  if (coordinator) coordinator->connector().cancelConnections();
  if (session) session->connector().cancelConnections();
  {
    std::lock_guard guard(lock_);
    // Also gives up what the handler captured. A receive that has already copied the handler can
    // still call it, which the router processor's inbound gate deals with.
    processInboundBytesHandler_ = nullptr;
  }
  // Comes before stateUpdateHandler_ is cleared, so that the handler still hears about stopped,
  // and outside the lock, which assign() takes itself. When the destructor is the caller, the
  // handler gets a controller that is about to end and must not keep the reference.
  assign(State::of(State::Case::stopped), &isStopped);
  std::lock_guard guard(lock_);
  stateUpdateHandler_ = nullptr;
}

}  // namespace framework::networking::p2p
