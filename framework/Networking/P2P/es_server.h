// ESServer: the server side of one peer-to-peer socket. A listener on the configuration's
// interface advertises "TessaServer" with our TXT record; every inbound connection on an allowed
// interface becomes a started peer connection, and the first to resolve is the one kept.
//
// Threading: the listener (made, started, stopped), its callbacks, start(), cancelConnections()
// and every change of the connections run on the "P2P Server Processor" queue;
// hasResolvedOrResolvingConnection(), peerConnectionDidResolve() and a stopListener() from
// elsewhere wait for it (never call them from a task that the queue is waiting on).
// hasResolvedConnection() and stopAll() may run anywhere: the fields sit behind a lock as well.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/Networking/P2P/es_peer_connection_set.h"

namespace framework::networking::p2p {

class ESServer final : public ESResolvedConnectionDelegate, public std::enable_shared_from_this<ESServer> {
 public:
  using RecvCompletion = ESPeerConnection::RecvCompletion;

  static constexpr std::string_view queueLabel = "P2P Server Processor";
  static constexpr std::string_view serviceName = "TessaServer";
  // Connections that may be opening at once (not taken, nothing whole heard from the peer yet);
  // more are closed on arrival, so that a neighbour cannot hold a thread and a buffer per
  // connection. Those that asked for pairing are bounded by the prompts' line instead.
  static constexpr std::size_t kMaxPendingConnections = 4;

  static std::shared_ptr<ESServer> make(const ESConfig& config, ESResolvedHandler resolvedHandler,
                                        ESDiscoveryEnvironment environment = {});
  ~ESServer() override;

  void start();
  bool hasResolvedConnection() const;
  bool hasResolvedOrResolvingConnection();
  void cancelConnections();
  void stopAll();
  void stopListener();

  std::shared_ptr<ESPeerConnection> resolvedConnection() const;
  void setRecvCompletion(RecvCompletion completion);
  std::vector<std::shared_ptr<ESPeerConnection>> pendingConnections() const;
  // Whether a listener exists (it is made and dropped on the queue).
  bool hasListener();
  const ESConfig& config() const { return config_; }
  std::string description() const;
  const std::shared_ptr<platform::dispatch::SerialQueue>& processingQueue();

  bool peerConnectionDidResolve(ESPeerConnection& connection) override;
  void peerConnectionDidFail(const ESPeerConnectionError& error) override;

  struct Passkey {
    explicit Passkey() = default;
  };
  ESServer(Passkey, const ESConfig& config, ESResolvedHandler resolvedHandler, ESDiscoveryEnvironment environment);

 private:
  void setupListener();
  void startOnQueue();
  void listenerState(const platform::network::ListenerState& state);
  void newConnection(std::shared_ptr<platform::network::Connection> connection);
  bool resolveOnQueue(ESPeerConnection& connection);
  bool fromAllowedHost(platform::network::Connection& connection);
  void stopListenerOnQueue();
  void connectionEnded(ESPeerConnection& connection);

  const ESConfig config_;
  const ESDiscoveryEnvironment environment_;
  std::once_flag queueOnce_;
  std::shared_ptr<platform::dispatch::SerialQueue> processingQueue_;

  // Processing queue only.
  std::shared_ptr<platform::network::ServiceListener> listener_;
  std::set<std::string> refusedHosts_;  // each warned about once

  ESPeerConnectionSet connections_;
};

}  // namespace framework::networking::p2p
