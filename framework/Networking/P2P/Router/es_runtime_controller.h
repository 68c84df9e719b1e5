// ESRuntimeController: the two application-side sockets of one peer-to-peer session on one
// interface: the coordinator socket (TCP, made at construction) and the session-data socket (UDP,
// made only once the coordinator socket reported its resolution, which comes after the pairing
// approval). `resolved` once both hold an accepted connection; a router processor then starts
// receiving and feeds the engine's outbound bytes in.
//
// The session-data socket takes flows only from the host of the accepted coordinator connection.
//
// Threading: no queue of its own; every operation runs on its caller's thread. One lock guards the
// state, the session-data socket and both handlers; it is held over no callback, log line or
// socket call. A state assignment, its log line and the state update handler's call happen in
// that order on the assigning thread. Callbacks handed to the sockets hold the controller weakly.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/Networking/Connectivity/API/es_host.h"
#include "framework/Networking/Connectivity/qx_session_runtime_router.h"
#include "framework/Networking/P2P/Router/es_router_channels.h"
#include "framework/Networking/P2P/es_connector.h"

namespace framework::networking::p2p {

struct ESRuntimeControllerState {
  enum class Case { resolving, fatalError, resolved, receiving, stopped };
  enum class InnerResolvingState { initializing, awdl, usb };

  Case kind = Case::resolving;
  InnerResolvingState resolving = InnerResolvingState::initializing;
  std::optional<ESPeerConnectionError> error;  // fatalError only

  static ESRuntimeControllerState fatal(ESPeerConnectionError error) { return {Case::fatalError, {}, std::move(error)}; }
  static ESRuntimeControllerState of(Case kind) { return {kind, {}, std::nullopt}; }
  // "Resolving", "Error: <error>", "Resolved", "Receiving", "Stopped".
  std::string text() const;
  friend bool operator==(const ESRuntimeControllerState&, const ESRuntimeControllerState&) = default;
};

// Makes the connector of one socket; empty: by the host's role, a listener here.
using ESConnectorMaker =
    std::function<std::shared_ptr<ESConnectorProtocol>(const ESConfig& config, ESResolvedHandler resolvedCompletion)>;

struct ESRuntimeEnvironment {
  ESConnectorMaker makeConnector;
  ESDiscoveryEnvironment discovery;  // for the default connectors
  std::shared_ptr<connectivity::ESHost> host = connectivity::sharedESHost();
};

// One socket: its connector and the callback of its inbound results.
class ExternalSocket : public std::enable_shared_from_this<ExternalSocket> {
 public:
  using RecvInboundCompletion = ESPeerConnection::RecvCompletion;

  static std::shared_ptr<ExternalSocket> make(const ESConfig& config, ESResolvedHandler resolvedCompletion,
                                              RecvInboundCompletion recvInboundCompletion,
                                              const ESRuntimeEnvironment& environment);
  ~ExternalSocket();
  ExternalSocket(const ExternalSocket&) = delete;
  ExternalSocket& operator=(const ExternalSocket&) = delete;

  void send(std::span<const std::uint8_t> bytes) { connector_->send(bytes); }
  bool hasResolvedConnection() { return connector_->hasResolvedConnection(); }
  ESConnectorProtocol& connector() { return *connector_; }
  const ESConfig& config() const { return config_; }
  // "<0x…> [awdl0]-[udp-SessionData] ".
  std::string description() const;

  struct Passkey {
    explicit Passkey() = default;
  };
  ExternalSocket(Passkey, const ESConfig& config, RecvInboundCompletion recvInboundCompletion);

 private:
  std::shared_ptr<ESConnectorProtocol> connector_;
  mutable std::mutex lock_;
  RecvInboundCompletion recvInboundCompletion_;
  const ESConfig config_;
};

class ESRuntimeController : public std::enable_shared_from_this<ESRuntimeController> {
 public:
  enum class RuntimeOptions { both, coordinatorOnly, sessionDataOnly };
  using StateUpdateHandler = std::function<void(ESRuntimeController&)>;
  using ProcessInboundBytesHandler = std::function<void(ESRouterChannels::Role, std::span<const std::uint8_t>)>;

  static std::shared_ptr<ESRuntimeController> make(platform::network::TxtRecord ourTXTRecord, ESInterface requiredInterface,
                                                   StateUpdateHandler stateUpdateHandler,
                                                   ESRuntimeEnvironment environment = {});
  ~ESRuntimeController();
  ESRuntimeController(const ESRuntimeController&) = delete;
  ESRuntimeController& operator=(const ESRuntimeController&) = delete;

  // 3 for awdl0, 4 for usb (3 with a Warn line without a coordinator socket).
  sorvik_session_connection_type_t interface() const;
  ESInterface requiredInterface() const { return requiredInterface_; }
  ESRuntimeControllerState state() const;
  void setStateUpdateHandler(StateUpdateHandler handler);
  void startReceiving(ProcessInboundBytesHandler handler);
  // The bytes are viewed in place for the call; `bytesWrapper` keeps them alive until it returns.
  void sendOutboundBytesCoordinator(const std::uint8_t* bytes, std::int64_t len,
                                    const connectivity::QXSorvikSessionBytes& bytesWrapper);
  void sendOutboundBytesSession(const std::uint8_t* bytes, std::int64_t len,
                                const connectivity::QXSorvikSessionBytes& bytesWrapper);
  bool resolved();
  bool coordinatorResolved();
  void stop();
  // "[awdl0]-[ESRuntimeController <0x…> State: Resolving]: ".
  std::string description() const;

  std::shared_ptr<ExternalSocket> coordinatorSocket() const;
  std::shared_ptr<ExternalSocket> sessionDataSocket() const;

  struct Passkey {
    explicit Passkey() = default;
  };
  ESRuntimeController(Passkey, platform::network::TxtRecord ourTXTRecord, ESInterface requiredInterface,
                      StateUpdateHandler stateUpdateHandler, ESRuntimeEnvironment environment);

 private:
  using Resolution = std::expected<std::shared_ptr<ESPeerConnection>, ESPeerConnectionError>;

  std::shared_ptr<ExternalSocket> makeCoordinatorRuntime(ESInterface interface, ESResolvedHandler resolvedCompletion);
  void resolveSessionData(ESInterface interface);
  void resolveSessionDataSocket(ESInterface interface);
  void sessionDataResolveFailed(const ESPeerConnectionError& error);
  void updateResolvedState();
  void coordinatorReceived(std::expected<std::vector<std::uint8_t>, ESPeerConnectionError> result);
  void sessionDataReceived(std::expected<std::vector<std::uint8_t>, ESPeerConnectionError> result);
  void sendOutbound(bool coordinator, const std::uint8_t* bytes, std::int64_t len);
  // Assigns `state` unless `keep` says the present one stays; logs and reports an assignment.
  void assign(ESRuntimeControllerState state, bool (*keep)(const ESRuntimeControllerState&) = nullptr);
  ESConfig makeConfig(ESProtocol protocol, ESConfig::SocketRole role, ESInterface interface) const;
  std::string descriptionOf(const ESRuntimeControllerState& state) const;

  const RuntimeOptions runtimeOptions_ = RuntimeOptions::both;
  const platform::network::TxtRecord ourTXTRecord_;
  const ESInterface requiredInterface_;
  const ESRuntimeEnvironment environment_;

  mutable std::mutex lock_;
  std::shared_ptr<ExternalSocket> coordinator_;  // set once, in make()
  std::shared_ptr<ExternalSocket> sessionData_;
  // The host the accepted coordinator connection runs to; the session-data socket takes only it.
  std::optional<std::string> coordinatorPeerHost_;
  ESRuntimeControllerState state_;
  StateUpdateHandler stateUpdateHandler_;
  ProcessInboundBytesHandler processInboundBytesHandler_;
};

}  // namespace framework::networking::p2p
