// The socket-side connectors of the runtime controller: ESConnectorListener over an ESServer (the
// server role, the one this host plays) and ESConnectorBrowser over an ESClient (the client role).
// Both present ESConnectorProtocol. Any thread; see ESServer and ESClient for their queues.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "framework/Networking/P2P/es_client.h"
#include "framework/Networking/P2P/es_coordinator_state.h"
#include "framework/Networking/P2P/es_server.h"

namespace framework::networking::p2p {

// The role-independent face of a connector: code holding this type can send, receive and shut down
// without knowing whether a client or a server is behind it. The virtual destructor allows
// deletion through this type.
class ESConnectorProtocol {
 public:
  using RecvCompletion = ESPeerConnection::RecvCompletion;
  virtual ~ESConnectorProtocol() = default;
  virtual RecvCompletion recvCompletion() const = 0;
  virtual void setRecvCompletion(RecvCompletion completion) = 0;
  virtual void send(std::span<const std::uint8_t> bytes) = 0;
  virtual bool hasResolvedConnection() = 0;
  // Ends the search or the listening only. Connections are ended separately by
  // cancelConnections(), which also clears the receive completion.
  virtual void stop() = 0;
  virtual void cancelConnections() = 0;
  // Acts on the connection resolved at the moment of the call, so it belongs after resolution;
  // with none it just logs an error.
  virtual void beginReceiving() = 0;
  virtual bool hasResolvedOrResolvingConnection() = 0;
};

// State and helpers shared by both connectors. It has no virtual methods, so the helpers take the
// class name as an argument to print the right one.
class ESConnector {
 public:
  ExternalSocketRole role() const { return role_; }
  // Changes the stored label only. The endpoint was chosen by the derived class at construction
  // and does not change with it.
  void setRole(ExternalSocketRole role) { role_ = role; }

 protected:
  explicit ESConnector(ExternalSocketRole role) : role_(role) {}
  // Protected and not virtual: a connector cannot be deleted through an ESConnector pointer, which
  // would skip the derived destructor.
  ~ESConnector() = default;
  // "<ESConnectorListener: 0x…>".
  std::string objectDescription(std::string_view className) const;
  // Starts receiving on `connection`, or logs that there is none.
  void startReceiving(const std::shared_ptr<ESPeerConnection>& connection, std::string_view className) const;

 private:
  ExternalSocketRole role_;
};

class ESConnectorBrowser final : public ESConnector, public ESConnectorProtocol {
 public:
  ESConnectorBrowser(const ESConfig& config, ESResolvedHandler resolvedHandler, ESDiscoveryEnvironment environment = {});
  ~ESConnectorBrowser() override;

  // Null until the client has a resolved connection, so callers check the result before using it.
  std::shared_ptr<ESPeerConnection> resolvedConnection() const { return client_->resolvedConnection(); }
  const std::shared_ptr<ESClient>& client() const { return client_; }
  const ESConfig& config() const { return config_; }
  std::string description() const { return objectDescription("ESConnectorBrowser"); }

  // Returns a copy made under lock_, so the caller can invoke it without holding the lock and a
  // later replacement does not affect it.
  RecvCompletion recvCompletion() const override;
  void setRecvCompletion(RecvCompletion completion) override;
  void send(std::span<const std::uint8_t> bytes) override;
  bool hasResolvedConnection() override { return client_->hasResolvedConnection(); }
  bool hasResolvedOrResolvingConnection() override { return client_->hasResolvedOrResolvingConnection(); }
  void stop() override;
  void cancelConnections() override;
  void beginReceiving() override { startReceiving(client_->resolvedConnection(), "ESConnectorBrowser"); }

 private:
  // The pointer is const and is dereferenced without a null check throughout this class, so
  // ESClient::make has to yield a client.
  const std::shared_ptr<ESClient> client_;
  const ESConfig config_;
  // Guards recvCompletion_ alone; mutable so that the const getter can lock it.
  mutable std::mutex lock_;
  RecvCompletion recvCompletion_;
};

class ESConnectorListener final : public ESConnector, public ESConnectorProtocol {
 public:
  ESConnectorListener(const ESConfig& config, ESResolvedHandler resolvedHandler, ESDiscoveryEnvironment environment = {});
  ~ESConnectorListener() override;

  // None without a server.
  std::shared_ptr<ESPeerConnection> resolvedConnection() const;
  const std::shared_ptr<ESServer>& server() const { return server_; }
  const ESConfig& config() const { return config_; }
  std::string description() const { return objectDescription("ESConnectorListener"); }

  RecvCompletion recvCompletion() const override;
  void setRecvCompletion(RecvCompletion completion) override;
  void send(std::span<const std::uint8_t> bytes) override;
  // A null server counts as having no connection, here and in the resolving check below, so
  // callers need no separate test for it.
  bool hasResolvedConnection() override { return server_ && server_->hasResolvedConnection(); }
  bool hasResolvedOrResolvingConnection() override { return server_ && server_->hasResolvedOrResolvingConnection(); }
  void stop() override;
  void cancelConnections() override;
  void beginReceiving() override { startReceiving(resolvedConnection(), "ESConnectorListener"); }

 private:
  // Methods test this pointer before use, whereas the constructor starts the server without a
  // test.
  std::shared_ptr<ESServer> server_;
  const ESConfig config_;
  mutable std::mutex lock_;
  RecvCompletion recvCompletion_;
};

}  // namespace framework::networking::p2p
