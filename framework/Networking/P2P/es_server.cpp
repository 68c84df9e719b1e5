#include "framework/Networking/P2P/es_server.h"

#include <fmt/format.h>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_client.h"
#include "framework/Networking/P2P/es_shared_util.h"

namespace framework::networking::p2p {

using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::log_info;
using connectivity::internal::log_warn;
using foundation::QXLogLevel;
using platform::network::ListenerState;
using platform::network::ListenerStateKind;

std::shared_ptr<ESServer> ESServer::make(const ESConfig& config, ESResolvedHandler resolvedHandler,
                                         ESDiscoveryEnvironment environment) {
  auto server = std::make_shared<ESServer>(Passkey{}, config, std::move(resolvedHandler), std::move(environment));
  server->setupListener();
  return server;
}

ESServer::ESServer(Passkey, const ESConfig& config, ESResolvedHandler resolvedHandler, ESDiscoveryEnvironment environment)
    : config_(config), environment_(std::move(environment)), resolvedHandler_(std::move(resolvedHandler)) {}

ESServer::~ESServer() {
  log(QXLogLevel::Debug, "[{} deinit", description());
  stopAll();
}

const std::shared_ptr<platform::dispatch::SerialQueue>& ESServer::processingQueue() {
  std::call_once(queueOnce_, [this] {
    processingQueue_ = std::make_shared<platform::dispatch::SerialQueue>(std::string(queueLabel), environment_.peer.clock);
  });
  return processingQueue_;
}

std::string ESServer::descriptionLocked() const {
  return fmt::format("{} {}  resolvedConnection: {}, Pending connections [{}]: {}", ESSharedUtil::addressDescription(this),
                     config_.description(),
                     resolvedPeerConnection_ ? resolvedPeerConnection_->description() : std::string("[None]"),
                     pendingConnections_.size(), describeConnections(pendingConnections_));
}

std::string ESServer::description() const {
  std::lock_guard guard(lock_);
  return descriptionLocked();
}

void ESServer::setupListener() {
  runSynchronously(*processingQueue(), [this] {
    auto made = environment_.listener(config_);
    if (!made) {
      // Without a listener this socket cannot work; the server stays inert instead of ending the process.
      log_error("{} Failed to create NWListener: {}", description(), made.error().description());
      return;
    }
    (*made)->setService(platform::network::ServiceAdvertisement{std::string(serviceName), config_.serviceType(), "",
                                                                config_.ourTXTRecord});
    listener_ = std::move(*made);
  });
}

void ESServer::start() {
  std::weak_ptr<ESServer> weak = weak_from_this();
  processingQueue()->async([weak] {
    if (auto self = weak.lock()) self->startOnQueue();
  });
}

void ESServer::startOnQueue() {
  if (!listener_) {
    log_error("{} Unable to start listener because a listener does not exist", description());
    return;
  }
  std::weak_ptr<ESServer> weak = weak_from_this();
  listener_->setStateUpdateHandler([weak](const ListenerState& state) {
    if (auto self = weak.lock()) self->listenerState(state);
  });
  listener_->setNewConnectionHandler([weak](std::shared_ptr<platform::network::Connection> connection) {
    if (auto self = weak.lock()) self->newConnection(std::move(connection));
  });
  listener_->start(processingQueue());
}

void ESServer::listenerState(const ListenerState& state) {
  const std::string prefix = description();
  log_info("{} server.listener.stateUpdateHandler {}", prefix, state.text());
  const auto port = listener_ ? listener_->port() : std::nullopt;
  const std::string portText = port ? std::to_string(*port) : std::string("nil");
  const std::string error = state.error ? state.error->description() : std::string("nil");
  switch (state.kind) {
    case ListenerStateKind::setup: break;
    case ListenerStateKind::waiting:
      log(QXLogLevel::Debug, "{} Listener waiting on port {}, error: {}", prefix, portText, error);
      break;
    case ListenerStateKind::ready:
      log(QXLogLevel::Debug, "{} Listener connected to port \"{}\"", prefix, portText);
      break;
    case ListenerStateKind::failed:
      log(QXLogLevel::Debug, "{} Listener failure on port {}, error: {}", prefix, portText, error);
      break;
    case ListenerStateKind::cancelled:
      log(QXLogLevel::Debug, "{} Listener disconnected from port {}", prefix, portText);
      break;
  }
}

void ESServer::newConnection(std::shared_ptr<platform::network::Connection> connection) {
  const std::string prefix = description();
  log(QXLogLevel::Debug, "{} processing new peer connection: {}", prefix, connection->description());
  const auto path = connection->currentPath();
  const auto interface = path.remoteInterface ? path.remoteInterface : path.localInterface;
  if (!interface) {
    if (!config_.allowNilInterfaceForWiredUSBTesting) {
      log_warn("{} server.listener.newConnectionHandler no interface available (skipping)", prefix);
      connection->cancel();  // dropped, so closed: nobody else holds it
      return;
    }
    log_warn("{} server.listener.newConnectionHandler no interface available (allowing)", prefix);
  } else if (!environment_.interfaceAllowed(config_, interface->name)) {
    log_info("{} Detected prohibited interface `{}`. Cancelling endpoint: {}", prefix, interface->name,
             connection->description());
    connection->cancelCurrentEndpoint();
    return;
  }
  log_info("{} creating new peer connection with interface: {}", prefix, interface ? interface->name : std::string("nil"));
  auto peer = ESPeerConnection::make(std::move(connection), config_, weak_from_this(), std::nullopt, environment_.peer);
  {
    std::lock_guard guard(lock_);
    pendingConnections_.push_back(peer);
  }
  peer->start();
}

bool ESServer::peerConnectionDidResolve(ESPeerConnection& connection) {
  bool taken = false;
  runSynchronously(*processingQueue(), [&] { taken = resolveOnQueue(connection); });
  return taken;
}

bool ESServer::resolveOnQueue(ESPeerConnection& connection) {
  {
    std::lock_guard guard(lock_);
    if (resolvedPeerConnection_) {
      log_info("{} Already have a resolved connection: {}. Skipping requested connection {}", descriptionLocked(),
               resolvedPeerConnection_->description(), connection.description());
      return false;
    }
  }
  if (config_.serverListenerStopsAfterSuccessfulConnection) stopListenerOnQueue();
  std::vector<std::shared_ptr<ESPeerConnection>> others;
  std::shared_ptr<ESPeerConnection> taken = connection.shared_from_this();
  ESResolvedHandler handler;
  {
    std::lock_guard guard(lock_);
    resolvedPeerConnection_ = taken;
    taken->setRecvCompletion(recvCompletion_);
    std::erase_if(pendingConnections_, [&](const auto& pending) { return pending.get() == &connection; });
    others.swap(pendingConnections_);
    handler = resolvedHandler_;
  }
  const std::string prefix = description();
  for (const auto& other : others) {
    log_info("{} Cancelling connection{}", prefix, other->description());
    other->connection()->cancel();
  }
  if (others.empty()) log_info("{} No pending connections to cancel", prefix);
  log_info("{} resolved connection: {}", prefix, taken->description());
  if (handler) handler(taken);
  return true;
}

void ESServer::peerConnectionDidFail(const ESPeerConnectionError& error) {
  ESResolvedHandler handler;
  {
    std::lock_guard guard(lock_);
    handler = resolvedHandler_;
  }
  if (handler) handler(std::unexpected(error));
}

bool ESServer::hasResolvedConnection() const {
  std::lock_guard guard(lock_);
  return resolvedPeerConnection_ != nullptr;
}

bool ESServer::hasResolvedOrResolvingConnection() {
  bool answer = false;
  runSynchronously(*processingQueue(), [&] {
    std::lock_guard guard(lock_);
    answer = resolvedPeerConnection_ != nullptr || firstResolved(pendingConnections_) != nullptr;
  });
  return answer;
}

void ESServer::cancelConnections() {
  std::weak_ptr<ESServer> weak = weak_from_this();
  processingQueue()->async([weak] {
    if (auto self = weak.lock()) self->stopAll();
  });
}

void ESServer::stopAll() {
  std::shared_ptr<ESPeerConnection> resolved;
  std::vector<std::shared_ptr<ESPeerConnection>> pending;
  std::string prefix;
  {
    std::lock_guard guard(lock_);
    prefix = descriptionLocked();
    resolved = resolvedPeerConnection_;  // kept: hasResolvedConnection() still answers yes
    pending.swap(pendingConnections_);
  }
  log_info("{} Stopping", prefix);
  if (resolved) {
    log_info("Cancelling connection{}", resolved->description());
    resolved->connection()->cancel();
  } else {
    log_info("{} No resolved peer connection to cancel", prefix);
  }
  for (const auto& connection : pending) {
    log_info("Cancelling connection{}", connection->description());
    connection->connection()->cancel();
  }
  stopListener();
  std::lock_guard guard(lock_);
  recvCompletion_ = nullptr;
  resolvedHandler_ = nullptr;
}

void ESServer::stopListener() {
  runSynchronously(*processingQueue(), [this] { stopListenerOnQueue(); });
}

void ESServer::stopListenerOnQueue() {
  if (!listener_) return;
  log_info("{} cancelling listener", description());
  listener_->cancel();
  listener_->setNewConnectionHandler(nullptr);
  listener_->setService(std::nullopt);
  listener_.reset();
}

bool ESServer::hasListener() {
  bool exists = false;
  runSynchronously(*processingQueue(), [&] { exists = listener_ != nullptr; });
  return exists;
}

std::shared_ptr<ESPeerConnection> ESServer::resolvedConnection() const {
  std::lock_guard guard(lock_);
  return resolvedPeerConnection_;
}

void ESServer::setRecvCompletion(RecvCompletion completion) {
  std::lock_guard guard(lock_);
  recvCompletion_ = std::move(completion);
}

std::vector<std::shared_ptr<ESPeerConnection>> ESServer::pendingConnections() const {
  std::lock_guard guard(lock_);
  return pendingConnections_;
}

}  // namespace framework::networking::p2p
