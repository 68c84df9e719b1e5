// ESCoordinatorState: where one coordinator connection stands in the pairing-approval exchange,
// for its role (the client sends its peer information, the server approves, waits for its user or
// denies). A plain value, read and changed on its peer connection's queue only.
#pragma once

#include <optional>
#include <string>

#include "framework/Networking/P2P/es_coordinator_protocol.h"
#include "platform/network/connection.h"

namespace framework::networking::p2p {

enum class ExternalSocketRole { Server = 0, Client = 1 };
std::string_view textForm(ExternalSocketRole role);

namespace pairingApprovalStateMachine {

struct client {
  enum class Case { error, sendPeerInfo, awaitingCoordinatorPairingMessage, approved };
  Case kind = Case::sendPeerInfo;
  std::optional<platform::network::NetworkError> error;  // error only
  // The case name; error shows its optional error.
  std::string text() const;
  friend bool operator==(const client&, const client&) = default;
};

struct server {
  enum class Case {
    error,
    awaitingPairingApprovalRequest,
    sendPairingApproved,
    sendPairingApprovalWaitingForUserInteraction,
    sendDenied,
    completed,
  };
  Case kind = Case::awaitingPairingApprovalRequest;
  std::optional<platform::network::NetworkError> error;
  std::string text() const;
  friend bool operator==(const server&, const server&) = default;
};

}  // namespace pairingApprovalStateMachine

struct ESCoordinatorState {
  ExternalSocketRole role;
  std::optional<pairingApprovalStateMachine::client> client;
  std::optional<pairingApprovalStateMachine::server> server;

  explicit ESCoordinatorState(ExternalSocketRole role);

  // All three fields: "ESCoordinatorState(role: Server, client: nil, server: Optional(…))".
  std::string fullText() const;
  // "Client state: …" or "Server state: …"; "Unexpected state: " and the full text without one.
  std::string summaryText() const;
  // The message the current state sends; none for the others (and, with an Error line, when the
  // role's state is missing).
  std::optional<ESCoordinatorMessageType> messageToSend() const;
};

}  // namespace framework::networking::p2p
