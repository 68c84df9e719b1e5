/*
 * Wraps one discovery endpoint, either a client that browses or a server that listens, behind a
 * common interface for sending, receiving and cancelling. Constructing a connector also starts its
 * endpoint. Sends and receives ask the endpoint for its resolved connection on each call, so no
 * connection is cached here and a call made before one resolves has no effect on the wire. The
 * receive completion is held twice: here under lock_ for reading back, and in the endpoint, which
 * gets its own copy outside that lock.
 */
#include "framework/Networking/P2P/es_connector.h"

#include <fmt/format.h>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"

namespace framework::networking::p2p {

using connectivity::internal::address_text;
using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::log_info;
using foundation::QXLogLevel;

std::string ESConnector::objectDescription(std::string_view className) const {
  // The address is that of the ESConnector base, which can differ from the address of the same
  // object seen through ESConnectorProtocol.
  return fmt::format("<{}: {}>", className, address_text(this));
}

void ESConnector::startReceiving(const std::shared_ptr<ESPeerConnection>& connection, std::string_view className) const {
  // A missing connection is logged and then forgotten: nothing is queued, so the caller has to ask
  // again once a connection resolves.
  if (!connection) {
    log_error("{} No connection to begin receiving.", objectDescription(className));
    return;
  }
  log_info("{} start receiving", objectDescription(className));
  // No batch form on this platform: the receive loop is the same either way.
  connection->receivePartial();
}

ESConnectorBrowser::ESConnectorBrowser(const ESConfig& config, ESResolvedHandler resolvedHandler,
                                       ESDiscoveryEnvironment environment)
    : ESConnector(ExternalSocketRole::Client),
      client_(ESClient::make(config, std::move(resolvedHandler), std::move(environment))),
      config_(config) {
  // Started in the body rather than in the initializer list, so that config_, lock_ and
  // recvCompletion_ already exist when the client begins to work.
  client_->start();
}

// Only logs. It calls neither stop() nor cancelConnections(); the reference to the client is
// released afterwards with the other members.
ESConnectorBrowser::~ESConnectorBrowser() { log(QXLogLevel::Debug, "{} ESConnectorBrowser deinit", description()); }

ESConnectorBrowser::RecvCompletion ESConnectorBrowser::recvCompletion() const {
  std::lock_guard guard(lock_);
  return recvCompletion_;
}

void ESConnectorBrowser::setRecvCompletion(RecvCompletion completion) {
  {
    std::lock_guard guard(lock_);
    // Copied, not moved, because the same completion is handed to the client below. The inner
    // scope ends first, so the client's code does not run while lock_ is held.
    recvCompletion_ = completion;
  }
  client_->setRecvCompletion(std::move(completion));
}

void ESConnectorBrowser::send(std::span<const std::uint8_t> bytes) {
  if (auto connection = client_->resolvedConnection()) {
    connection->send(bytes);
    return;
  }
  log_error("{} No resolved peer connection available: {}", description(), client_->description());
}

void ESConnectorBrowser::stop() {
  log_info("{} cancelling browser", description());
  client_->stopBrowser();
}

void ESConnectorBrowser::cancelConnections() {
  client_->cancelConnections();
  // A null completion clears both copies, the one here and the client's, after the client has been
  // told to cancel.
  setRecvCompletion(nullptr);
}

ESConnectorListener::ESConnectorListener(const ESConfig& config, ESResolvedHandler resolvedHandler,
                                         ESDiscoveryEnvironment environment)
    : ESConnector(ExternalSocketRole::Server),
      server_(ESServer::make(config, std::move(resolvedHandler), std::move(environment))),
      config_(config) {
  server_->start();
}

ESConnectorListener::~ESConnectorListener() { log(QXLogLevel::Debug, "{} ESConnectorListener deinit", description()); }

std::shared_ptr<ESPeerConnection> ESConnectorListener::resolvedConnection() const {
  return server_ ? server_->resolvedConnection() : nullptr;
}

ESConnectorListener::RecvCompletion ESConnectorListener::recvCompletion() const {
  std::lock_guard guard(lock_);
  return recvCompletion_;
}

void ESConnectorListener::setRecvCompletion(RecvCompletion completion) {
  {
    std::lock_guard guard(lock_);
    recvCompletion_ = completion;
  }
  if (server_) server_->setRecvCompletion(std::move(completion));
}

void ESConnectorListener::send(std::span<const std::uint8_t> bytes) {
  // Without a resolved connection the bytes are dropped with no log line, unlike in the browser's
  // send. The local shared_ptr keeps the connection alive for the length of the call.
  if (auto connection = resolvedConnection()) connection->send(bytes);
}

void ESConnectorListener::stop() {
  if (!server_) {
    log_info("{} Unable to stop listener because a server or server listener does not exist", description());
    return;
  }
  server_->stopListener();
}

void ESConnectorListener::cancelConnections() {
  if (!server_) {
    log_info("{} Unable to cancel connections because a server does not exist", description());
    return;
  }
  server_->cancelConnections();
  setRecvCompletion(nullptr);
}

}  // namespace framework::networking::p2p
