/*
 * Accepts inbound connections for one peer-to-peer socket and keeps the first that resolves.
 * make() creates the listener, and start() attaches the handlers and runs it on the processing
 * queue. A new connection has to pass the interface, host and count checks before it is wrapped as
 * a peer connection, put in the pending set and started. When one resolves it calls back into the
 * server, which takes it, cancels the others and tells the handler. The listener is touched on the
 * queue only, while the connection set has its own lock and can be read from elsewhere.
 */
#include "framework/Networking/P2P/es_server.h"

#include <fmt/format.h>

#include <algorithm>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_client.h"
#include "framework/Networking/P2P/es_log.h"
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
  // Waits for the queue, so whether a listener exists is settled when make() returns. The server
  // is returned even if that failed.
  server->setupListener();
  return server;
}

ESServer::ESServer(Passkey, const ESConfig& config, ESResolvedHandler resolvedHandler, ESDiscoveryEnvironment environment)
    : config_(config), environment_(std::move(environment)), connections_(std::move(resolvedHandler)) {}

ESServer::~ESServer() {
  log(QXLogLevel::Debug, "[{} deinit", description());
  // Weak pointers to the server have expired by now, so tasks still queued do nothing; the cleanup
  // has to work through `this` and finish before the members go.
  stopAll();
}

const std::shared_ptr<platform::dispatch::SerialQueue>& ESServer::processingQueue() {
  // Made on first use, and once even if several threads ask together.
  std::call_once(queueOnce_, [this] {
    processingQueue_ = std::make_shared<platform::dispatch::SerialQueue>(std::string(queueLabel), environment_.peer.clock);
  });
  return processingQueue_;
}

std::string ESServer::description() const {
  return fmt::format("{} {}{}", ESSharedUtil::addressDescription(this), config_.description(),
                     connections_.description("  resolvedConnection: "));
}

void ESServer::setupListener() {
  runSynchronously(*processingQueue(), [this] {
    auto made = environment_.listener(config_);
    if (!made) {
      // Without a listener this socket cannot work; the server stays inert instead of ending the
      // process. Discovery tries again at each start while the interface is missing.
      static sorvik_utils::log::RateLimit failures(std::chrono::seconds(60));
      log_limited(failures, QXLogLevel::Error, "{} Failed to create NWListener: {}", description(), made.error().description());
      return;
    }
    (*made)->setService(platform::network::ServiceAdvertisement{std::string(serviceName), config_.serviceType(), "",
                                                                config_.ourTXTRecord});
    listener_ = std::move(*made);
  });
}

void ESServer::start() {
  std::weak_ptr<ESServer> weak = weak_from_this();
  // The task holds the server weakly, so a start still in the queue does not keep a dropped server
  // alive.
  processingQueue()->async([weak] {
    if (auto self = weak.lock()) self->startOnQueue();
  });
}

void ESServer::startOnQueue() {
  // The listener is null after a failed setup and also after a stop. Only make() creates one, so a
  // stopped server cannot be started again.
  if (!listener_) {
    static sorvik_utils::log::RateLimit missing(std::chrono::seconds(60));
    log_limited(missing, QXLogLevel::Error, "{} Unable to start listener because a listener does not exist", description());
    return;
  }
  std::weak_ptr<ESServer> weak = weak_from_this();
  // The server owns the listener, so a strong capture in its handlers would form a cycle and
  // neither would be freed.
  listener_->setStateUpdateHandler([weak](const ListenerState& state) {
    if (auto self = weak.lock()) self->listenerState(state);
  });
  listener_->setNewConnectionHandler([weak](std::shared_ptr<platform::network::Connection> connection) {
    if (auto self = weak.lock()) self->newConnection(std::move(connection));
  });
  // Started last, with both handlers in place, so that no early state or connection goes unheard.
  // The queue passed here is the one its callbacks rely on for using listener_ without a lock.
  listener_->start(processingQueue());
}

// Only logs. A failed or cancelled state leaves listener_ as it is; stopListenerOnQueue() is what
// drops it.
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
  // The remote interface decides when it is known, and the local one stands in for it otherwise.
  // With neither there is no name to check, so the connection is closed unless the configuration
  // lets it through.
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
  if (!fromAllowedHost(*connection)) return;
  const auto pending = connections_.pending();
  // Counts only pending connections whose peer has not been heard from. With six pending, three of
  // them silent, a new one is let in; with four silent ones it is closed.
  if (std::count_if(pending.begin(), pending.end(), [](const auto& p) { return !p->heardFromPeer(); }) >=
      static_cast<std::ptrdiff_t>(kMaxPendingConnections)) {
    // A peer decides how often this happens.
    static sorvik_utils::log::RateLimit refusals(std::chrono::seconds(60));
    log_limited(refusals, QXLogLevel::Warn, "{} Closing a new connection: {} connections are still opening", prefix,
                kMaxPendingConnections);
    connection->cancel();
    return;
  }
  log_info("{} creating new peer connection with interface: {}", prefix, interface ? interface->name : std::string("nil"));
  auto peer = ESPeerConnection::make(std::move(connection), config_, weak_from_this(), std::nullopt, environment_.peer);
  std::weak_ptr<ESServer> weak = weak_from_this();
  // An ended connection goes, and with it its queue's thread and its buffers.
  peer->setConnectionCancelledCompletion([weak](ESPeerConnection& ended) {
    auto self = weak.lock();
    if (!self) return;
    // The removal is queued instead of done inside the connection's own callback, because it may
    // drop the last lasting reference to that connection. Both sides are held weakly, so the
    // waiting task prolongs neither life.
    self->processingQueue()->async([weak, gone = ended.weak_from_this()] {
      auto server = weak.lock();
      auto alive = gone.lock();
      if (server && alive) server->connectionEnded(*alive);
    });
  });
  // Appended before it starts, so the set already holds it when its first outcome is reported.
  connections_.append(peer);
  peer->start();
}

void ESServer::connectionEnded(ESPeerConnection& connection) {
  // A connection that was taken is no longer pending, so its end changes nothing here and it stays
  // the resolved one.
  if (connections_.removePending(connection)) {
    log(QXLogLevel::Debug, "{} removed ended connection {} from the pending connections", description(), connection.description());
  }
}

bool ESServer::fromAllowedHost(platform::network::Connection& connection) {
  if (!config_.onlyFromHost) return true;
  const auto remote = connection.currentPath().remoteEndpoint;
  // An exact text comparison of the host. A connection without a known remote endpoint does not
  // match and is refused under the name "nil".
  if (remote && remote->host == *config_.onlyFromHost) return true;
  const std::string host = remote ? remote->host : std::string("nil");
  // insert() reports true only for a host not seen before, so a host that keeps trying is logged
  // once, yet each of its connections is cancelled.
  if (refusedHosts_.insert(host).second) {
    log_warn("{} Refusing connection from `{}`: only the coordinator's peer `{}` may use this socket", description(), host,
             *config_.onlyFromHost);
  }
  connection.cancel();
  return false;
}

bool ESServer::peerConnectionDidResolve(ESPeerConnection& connection) {
  bool taken = false;
  // Deciding on the queue puts connections that resolve at the same moment in order: the first
  // gets true, the next finds one taken and gets false. The captures by reference hold because
  // this call waits for the task.
  runSynchronously(*processingQueue(), [&] { taken = resolveOnQueue(connection); });
  return taken;
}

bool ESServer::resolveOnQueue(ESPeerConnection& connection) {
  if (auto resolved = connections_.resolved()) {
    log_info("{} Already have a resolved connection: {}. Skipping requested connection {}", description(),
             resolved->description(), connection.description());
    return false;
  }
  if (config_.serverListenerStopsAfterSuccessfulConnection) stopListenerOnQueue();
  // This cannot come back empty: the check above found no resolved connection, and the server
  // calls take() only here, on the queue.
  const auto taken = connections_.take(connection);
  // Built after take(), so these log lines already show the new resolved connection and an empty
  // pending list.
  const std::string prefix = description();
  // The others are cancelled before the handler hears of the winner, so it is told once the choice
  // is complete.
  cancelOthers(prefix, taken.others);
  reportTaken(prefix, taken);
  return true;
}

// Runs the handler on the caller's thread and leaves the pending list unchanged.
void ESServer::peerConnectionDidFail(const ESPeerConnectionError& error) { connections_.reportFailure(error); }

bool ESServer::hasResolvedConnection() const { return connections_.resolved() != nullptr; }

bool ESServer::hasResolvedOrResolvingConnection() {
  bool answer = false;
  // Goes through the queue, unlike hasResolvedConnection(), so the answer does not fall in the
  // middle of a connection being accepted or taken.
  runSynchronously(*processingQueue(), [&] { answer = connections_.hasResolvedOrResolving(); });
  return answer;
}

void ESServer::cancelConnections() {
  std::weak_ptr<ESServer> weak = weak_from_this();
  // Returns before anything is cancelled; the work happens when the queue reaches it.
  processingQueue()->async([weak] {
    if (auto self = weak.lock()) self->stopAll();
  });
}

void ESServer::stopAll() {
  // Built before release() empties the pending list, so that the log shows what was being stopped.
  const std::string prefix = description();
  const auto [resolved, pending] = connections_.release();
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
  // Also drops the handler and the receive completion, so a failure reported from here on finds no
  // handler to tell.
  connections_.clear(true);  // the resolved one stays: hasResolvedConnection() still answers yes
}

void ESServer::stopListener() {
  // cancelConnections() gets here while already on the queue, so this depends on
  // runSynchronously() running the task in place in that case instead of waiting for itself.
  runSynchronously(*processingQueue(), [this] { stopListenerOnQueue(); });
}

void ESServer::stopListenerOnQueue() {
  // Makes a repeated stop harmless, for example when a connection was taken earlier and the
  // destructor then stops everything.
  if (!listener_) return;
  log_info("{} cancelling listener", description());
  listener_->cancel();
  listener_->setNewConnectionHandler(nullptr);
  // Clearing the service withdraws the advertisement. It has to come before the reset, which gives
  // up the server's pointer to the listener.
  listener_->setService(std::nullopt);
  listener_.reset();
}

bool ESServer::hasListener() {
  bool exists = false;
  // listener_ has no lock of its own, so even this read has to take its turn on the queue.
  runSynchronously(*processingQueue(), [&] { exists = listener_ != nullptr; });
  return exists;
}

std::shared_ptr<ESPeerConnection> ESServer::resolvedConnection() const { return connections_.resolved(); }

void ESServer::setRecvCompletion(RecvCompletion completion) { connections_.setRecvCompletion(std::move(completion)); }

std::vector<std::shared_ptr<ESPeerConnection>> ESServer::pendingConnections() const { return connections_.pending(); }

}  // namespace framework::networking::p2p
