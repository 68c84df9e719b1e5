// ESBrowser and ESClient: the client side of one peer-to-peer socket. The browser reduces the
// platform browser's changes to the results worth connecting to and checks the peer's TXT record
// on the coordinator socket; the client opens a peer connection per usable result on its first
// allowed interface and takes the first one to resolve.
//
// Threading: browse reports, found results and every change of the client's connections run on
// its "P2P Client Processor" queue; hasResolvedOrResolvingConnection() and
// peerConnectionDidResolve() wait for that queue (never call them on it); stopAll() may run on any
// thread, so the fields sit behind a lock as well. Callbacks hold the objects weakly.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/Networking/P2P/es_peer_connection_set.h"

namespace framework::networking::p2p {

class ESBrowser : public std::enable_shared_from_this<ESBrowser> {
 public:
  using Handler = std::function<void(const platform::network::BrowseResult&)>;

  static std::shared_ptr<ESBrowser> make(const ESConfig& config, ESDiscoveryEnvironment environment = {});
  ~ESBrowser();
  ESBrowser(const ESBrowser&) = delete;
  ESBrowser& operator=(const ESBrowser&) = delete;

  void start(std::shared_ptr<platform::dispatch::SerialQueue> queue, Handler handler);
  void cancel();
  // At most one result per change, in order.
  std::vector<platform::network::BrowseResult> connectableResults(
      const std::vector<platform::network::BrowseChange>& changes) const;
  std::string description() const;

  struct Passkey {
    explicit Passkey() = default;
  };
  ESBrowser(Passkey, const ESConfig& config, ESDiscoveryEnvironment environment);

 private:
  std::optional<platform::network::BrowseResult> connectableResult(const platform::network::BrowseChange& change) const;
  void handleChanges(const std::vector<platform::network::BrowseChange>& changes, const Handler& handler) const;
  bool peerApproved(const platform::network::BrowseResult& result) const;

  const ESConfig config_;
  const ESDiscoveryEnvironment environment_;
  std::shared_ptr<platform::network::Browser> nwBrowser_;  // none when the platform refused one
};

class ESClient final : public ESResolvedConnectionDelegate, public std::enable_shared_from_this<ESClient> {
 public:
  using RecvCompletion = ESPeerConnection::RecvCompletion;

  static std::shared_ptr<ESClient> make(const ESConfig& config, ESResolvedHandler resolvedHandler,
                                        ESDiscoveryEnvironment environment = {});
  ~ESClient() override;

  bool hasResolvedOrResolvingConnection();
  bool shouldConnect(const platform::network::BrowseResult& result);
  void start();
  void cancelConnections();
  void stopAll();
  bool hasResolvedConnection() const;
  void stopBrowser();

  std::shared_ptr<ESPeerConnection> resolvedConnection() const;
  void setRecvCompletion(RecvCompletion completion);
  std::vector<std::shared_ptr<ESPeerConnection>> pendingConnections() const;
  const ESConfig& config() const { return config_; }
  std::string description() const;
  const std::shared_ptr<platform::dispatch::SerialQueue>& processingQueue();

  bool peerConnectionDidResolve(ESPeerConnection& connection) override;
  void peerConnectionDidFail(const ESPeerConnectionError& error) override;

  static constexpr std::string_view queueLabel = "P2P Client Processor";

  struct Passkey {
    explicit Passkey() = default;
  };
  ESClient(Passkey, const ESConfig& config, ESResolvedHandler resolvedHandler, ESDiscoveryEnvironment environment);

 private:
  void handleFoundResult(const platform::network::BrowseResult& result);
  void removePendingConnection(ESPeerConnection& connection);
  bool resolveOnQueue(ESPeerConnection& connection);

  const ESConfig config_;
  const ESDiscoveryEnvironment environment_;
  std::once_flag queueOnce_;
  std::shared_ptr<platform::dispatch::SerialQueue> processingQueue_;

  mutable std::mutex lock_;  // browser_
  std::shared_ptr<ESBrowser> browser_;
  ESPeerConnectionSet connections_;
};

// Runs `body` on `queue` and waits for it, or at once when already there.
void runSynchronously(platform::dispatch::SerialQueue& queue, const std::function<void()>& body);

}  // namespace framework::networking::p2p
