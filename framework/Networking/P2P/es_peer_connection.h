// ESPeerConnection: one platform connection to the peer over a peer-to-peer link, driven until it
// is resolved (the interfaces vetted, the opening datagram exchanged or the pairing approved, the
// owner's yes), then carrying bytes.
//
// Threading: every state change, the platform's updates and completions, the pairing steps and the
// one-second checks run on its connection queue ("TessaP2P_PeerConnectionRx_tcp"/"_udp");
// session data reaches the receive completion on "TessaP2P_FFI_Inbound_Consumer", coordinator
// data on the connection queue. state() and the setters may be used from any thread; send()
// never waits on the queue. The user's pairing answer hops onto the queue before it counts.
// Callbacks and timers hold the connection weakly; it holds its owner weakly.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "framework/Networking/Connectivity/API/es_host.h"
#include "framework/Networking/P2P/es_config.h"
#include "framework/Networking/P2P/es_coordinator_state.h"
#include "framework/Networking/P2P/es_peer_connection_prompts.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/network/connection.h"

namespace framework::networking::p2p {

struct ESPeerConnectionError {
  enum class Kind { networkError, noData, unknown, initialUdpAckTimedOut };
  Kind kind = Kind::unknown;
  std::optional<platform::network::NetworkError> error;  // networkError only
  // "networkError(<error>)", "noData", "unknown", "initialUdpAckTimedOut".
  std::string text() const;
  friend bool operator==(const ESPeerConnectionError&, const ESPeerConnectionError&) = default;
};

class ESPeerConnection;

class ESResolvedConnectionDelegate {
 public:
  virtual ~ESResolvedConnectionDelegate() = default;
  // Whether the owner takes `connection` as its one resolved connection; answered at once.
  virtual bool peerConnectionDidResolve(ESPeerConnection& connection) = 0;
  virtual void peerConnectionDidFail(const ESPeerConnectionError& error) = 0;
};

// Peer ids whose pairing the user refused: refused again without asking until the process ends.
class ESDeniedPeers {
 public:
  static const std::shared_ptr<ESDeniedPeers>& shared();
  void deny(const std::string& peerId);
  bool isDenied(const std::string& peerId) const;

 private:
  mutable std::mutex lock_;
  std::set<std::string> denied_;
};

// What a peer connection reaches beyond its socket; the defaults are the process's.
struct ESPeerConnectionEnvironment {
  std::shared_ptr<connectivity::ESHost> host = connectivity::sharedESHost();
  // The connection queue's clock (the one-second checks, the wait for the user's answer).
  std::shared_ptr<platform::dispatch::DispatchClock> clock = platform::dispatch::system_dispatch_clock();
  // Null: the program's main queue.
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  std::shared_ptr<ESDeniedPeers> deniedPeers = ESDeniedPeers::shared();
  std::shared_ptr<ESPairingPrompts> pairingPrompts = ESPairingPrompts::shared();
  // Empty: ESConfig::isInterfaceAllowed on the system's interfaces.
  std::function<bool(std::string_view name)> interfaceAllowed;
  // How long the server waits for its user's answer before answering no (the engine's wait for
  // a pairing approval).
  platform::dispatch::Duration pairingAnswerLimit = std::chrono::seconds(60);
  // How long a server's coordinator connection may take to deliver its first whole message (the
  // pairing request) before it is closed: a silent or dribbling stranger holds nothing for long.
  platform::dispatch::Duration firstMessageLimit = std::chrono::seconds(5);
};

class ESPeerConnection : public std::enable_shared_from_this<ESPeerConnection> {
 public:
  struct State {
    enum class Case { resolving, failed, resolved, uninitialized, cancelled };
    enum class Resolved { awaitingUdpAck, ready, awaitingPairingApproval };
    enum class Ready { peerApproved, receivedUdpAck };

    Case kind = Case::uninitialized;
    platform::network::ConnectionState platform;  // resolving
    std::string reason;                           // failed
    Resolved resolved = Resolved::awaitingPairingApproval;
    int timeoutCount = 0;  // awaitingUdpAck
    Ready ready = Ready::peerApproved;

    static State resolving(platform::network::ConnectionState platform);
    static State failed(std::string reason);
    static State awaitingUdpAck(int timeoutCount);
    static State readyWith(Ready ready);
    static State awaitingPairingApproval();
    static State cancelled();

    bool isResolved() const { return kind == Case::resolved; }
    // "resolving(preparing)", "failed(reason: …)", "resolved(awaitingUdpAck(timeoutCount: 0))",
    // "resolved(ready(receivedUdpAck))", "resolved(awaitingPairingApproval)", "uninitialized", "cancelled".
    std::string text() const;
    bool operator==(const State& other) const { return text() == other.text(); }
  };

  enum class Endpoint { local, remote };

  using RecvCompletion = std::function<void(std::expected<std::vector<std::uint8_t>, ESPeerConnectionError>)>;
  // Called once the connection has ended: cancelled, or failed (and then closed by us).
  using CancelledCompletion = std::function<void(ESPeerConnection&)>;

  using Environment = ESPeerConnectionEnvironment;

  static constexpr std::string_view queueLabelPrefix = "TessaP2P_PeerConnectionRx";
  static constexpr std::string_view ffiQueueLabel = "TessaP2P_FFI_Inbound_Consumer";
  static constexpr int kInitialUdpChecks = 5;

  // `outgoingEndpoint`: the endpoint text of a connection we opened; none for one the listener took.
  static std::shared_ptr<ESPeerConnection> make(std::shared_ptr<platform::network::Connection> connection,
                                                const ESConfig& config,
                                                std::weak_ptr<ESResolvedConnectionDelegate> resolvedConnectionDelegate,
                                                std::optional<std::string> outgoingEndpoint = std::nullopt,
                                                Environment environment = {});
  ~ESPeerConnection();
  ESPeerConnection(const ESPeerConnection&) = delete;
  ESPeerConnection& operator=(const ESPeerConnection&) = delete;

  void start();
  // Writes one payload when the platform connection is ready (one rawBytesPassthrough message on
  // a stream); otherwise drops it with a Warn line. The bytes are only read before it returns; a
  // success posts nothing to the connection queue, a failure its Error line.
  void send(std::span<const std::uint8_t> bytes);
  void receivePartial();
  void acceptResolvedConnection();
  bool isSessionDataSocket() const { return config_.socketRole == ESConfig::SocketRole::SessionData; }
  std::optional<platform::network::Interface> interface(Endpoint end) const;
  std::string interfacesDescription() const;
  std::string description() const;

  ExternalSocketRole role() const { return role_; }
  const ESConfig& config() const { return config_; }
  State state() const;
  void setRecvCompletion(RecvCompletion completion);
  void setConnectionCancelledCompletion(CancelledCompletion completion);
  void setResolvedConnectionDelegate(std::weak_ptr<ESResolvedConnectionDelegate> delegate);
  bool consumeOnAsyncQueue() const { return consumeOnAsyncQueue_; }
  // Whether the peer's first whole coordinator message (or its end) has come; any thread.
  bool heardFromPeer() const { return heardFromPeer_.load(); }
  // Read on the connection queue.
  const ESCoordinatorState& coordinatorState();
  // Null before start().
  std::shared_ptr<platform::dispatch::SerialQueue> connectionQueue() const;
  const std::shared_ptr<platform::dispatch::SerialQueue>& ffiQueue();
  const std::shared_ptr<platform::network::Connection>& connection() const { return connection_; }

  struct Passkey {
    explicit Passkey() = default;
  };
  ESPeerConnection(Passkey, std::shared_ptr<platform::network::Connection> connection, const ESConfig& config,
                   std::weak_ptr<ESResolvedConnectionDelegate> delegate, Environment environment);

 private:
  void setState(State state);
  void handleStateUpdate(const platform::network::ConnectionState& update);
  void readySteps();
  void sendInitialUDPMsg();
  void receiveInitialUDP();
  void setupReceiveInitialUDPTimeout();
  void handleReceived(platform::network::Received received);
  void reportEnded();
  void armFirstMessageLimit();
  void armReceive();
  bool interfaceAllowed(std::string_view name) const;
  std::shared_ptr<ESResolvedConnectionDelegate> resolvedDelegate() const;
  platform::dispatch::MainQueue& mainQueue() const;

  // The pairing-approval exchange on a coordinator connection (es_peer_connection_pairing.cpp).
  using MessageHandler = void (ESPeerConnection::*)(std::optional<platform::network::NetworkError>,
                                                    std::optional<ESCoordinatorMessageType>, std::optional<std::vector<std::uint8_t>>);
  void processCoordinatorState();
  void sendPeerInfo();
  void sendCoordinatorMessage(ESCoordinatorMessageType type, std::optional<std::vector<std::uint8_t>> data,
                              std::function<void(ESPeerConnection&, std::optional<platform::network::NetworkError>)> completion);
  void receiveCoordinatorMessage(MessageHandler handler);
  void serverHandler(std::optional<platform::network::NetworkError> error, std::optional<ESCoordinatorMessageType> kind,
                     std::optional<std::vector<std::uint8_t>> data);
  void clientHandler(std::optional<platform::network::NetworkError> error, std::optional<ESCoordinatorMessageType> kind,
                     std::optional<std::vector<std::uint8_t>> data);
  void processMessage(ESCoordinatorMessageType kind, const std::optional<std::vector<std::uint8_t>>& data);
  void processPeerInfo(const std::optional<std::vector<std::uint8_t>>& data);
  void askUser(const std::string& peerName, const std::string& peerId, const std::string& json);
  // On the connection queue, once the prompts' line gives request `request` its turn.
  void showPrompt(std::uint64_t request);
  // Gives up the place in the prompts' line; a prompt that showed and was not answered by the
  // user is closed on screen (its requester left, or its wait ran out).
  void releasePrompt(bool answeredByUser);
  connectivity::QXRemoteHost requester() const;
  // While the user is asked: one receive that notices the peer leaving; what it gets after the
  // approval goes to the receive loop.
  void watchForPeerEnd();
  void peerEndWatched(platform::network::Received received);
  void userAnswered(std::uint64_t request, bool approved);
  // On the connection queue: the answer to request `request`, from the user or from the time limit.
  void settleAnswer(std::uint64_t request, bool approved, bool fromUser);
  void setRoleError(std::optional<platform::network::NetworkError> error);
  void processApproved();
  void processAwaitingResponseToUserInput(const std::optional<std::vector<std::uint8_t>>& data);
  void processDenied(const std::optional<std::vector<std::uint8_t>>& data);
  void sendApproved();
  void sendWaitingNotice();
  void sendDenial();
  void failPairing(std::optional<platform::network::NetworkError> error);
  bool pairingEnded();
  void pairingErrorStep();
  std::string ourNameOrUnknown();
  ESCoordinatorState& coordinator();

  const ExternalSocketRole role_;
  const ESConfig config_;
  const std::shared_ptr<platform::network::Connection> connection_;
  const bool consumeOnAsyncQueue_;
  Environment environment_;
  std::atomic<bool> heardFromPeer_{false};

  mutable std::mutex lock_;  // the fields below; written on the connection queue only
  State state_;
  RecvCompletion recvCompletion_;
  CancelledCompletion cancelledCompletion_;
  bool endReported_ = false;
  bool watching_ = false;                               // the watch's receive is outstanding
  bool loopWaiting_ = false;                            // receivePartial() came meanwhile
  std::optional<platform::network::Received> watched_;  // what it got before the loop asked
  std::weak_ptr<ESResolvedConnectionDelegate> delegate_;
  std::shared_ptr<platform::dispatch::SerialQueue> connectionQueue_;
  std::shared_ptr<platform::dispatch::SerialQueue> ffiQueue_;

  // Connection queue only.
  std::optional<ESCoordinatorState> coordinatorState_;
  std::string pendingPeerJson_;
  std::string pendingPeerId_;
  std::string pendingPeerName_;
  std::unique_ptr<ESPairingPrompts::Place> promptPlace_;
  bool promptShown_ = false;
  std::uint64_t pairingRequest_ = 0;
  platform::dispatch::Cancellable answerLimit_;
  platform::dispatch::Cancellable firstMessageLimit_;
};

}  // namespace framework::networking::p2p
