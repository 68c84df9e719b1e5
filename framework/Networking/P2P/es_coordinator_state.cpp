/*
 * Holds the pairing state of one coordinator connection and derives from it the next message to
 * send and the text for logs. Construction fills in the state for the given role and leaves the
 * other empty; the methods then read the role together with that state. None of them changes
 * anything: whoever sends the message has to move the state on.
 */
#include "framework/Networking/P2P/es_coordinator_state.h"

#include <fmt/format.h>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"

namespace framework::networking::p2p {

using connectivity::internal::log_error;

namespace {

// Tells an error state with a cause from one without: the first shows the description inside
// "Optional(…)", the second reads "error(nil)".
std::string errorCase(const std::optional<platform::network::NetworkError>& error) {
  return error ? fmt::format("error(Optional({}))", error->description()) : std::string("error(nil)");
}

// Works for both the client and the server state, as each has a text() method.
template <typename State>
std::string optionalText(const std::optional<State>& state) {
  return state ? fmt::format("Optional({})", state->text()) : std::string("nil");
}

}  // namespace

std::string_view textForm(ExternalSocketRole role) { return role == ExternalSocketRole::Server ? "Server" : "Client"; }

std::string pairingApprovalStateMachine::client::text() const {
  switch (kind) {
    case Case::error: return errorCase(error);
    case Case::sendPeerInfo: return "sendPeerInfo";
    case Case::awaitingCoordinatorPairingMessage: return "awaitingCoordinatorPairingMessage";
    case Case::approved: return "approved";
  }
  // Reached only when `kind` holds a value outside its enum; it then reads like an error without a
  // cause.
  return "error(nil)";
}

std::string pairingApprovalStateMachine::server::text() const {
  switch (kind) {
    case Case::error: return errorCase(error);
    case Case::awaitingPairingApprovalRequest: return "awaitingPairingApprovalRequest";
    case Case::sendPairingApproved: return "sendPairingApproved";
    case Case::sendPairingApprovalWaitingForUserInteraction: return "sendPairingApprovalWaitingForUserInteraction";
    case Case::sendDenied: return "sendDenied";
    case Case::completed: return "completed";
  }
  return "error(nil)";
}

// The defaults decide who speaks first. A new client is in sendPeerInfo, so messageToSend() yields
// pairingApprovalRequest at once, while a new server awaits that request and yields none.
ESCoordinatorState::ESCoordinatorState(ExternalSocketRole role_) : role(role_) {
  if (role == ExternalSocketRole::Client) {
    client = pairingApprovalStateMachine::client{};
  } else {
    server = pairingApprovalStateMachine::server{};
  }
}

std::string ESCoordinatorState::fullText() const {
  return fmt::format("ESCoordinatorState(role: {}, client: {}, server: {})", textForm(role), optionalText(client),
                     optionalText(server));
}

// The role and its own state have to agree. A Client role with only the server state set is
// reported as unexpected, with every field shown.
std::string ESCoordinatorState::summaryText() const {
  if (role == ExternalSocketRole::Client && client) return "Client state: " + client->text();
  if (role == ExternalSocketRole::Server && server) return "Server state: " + server->text();
  return "Unexpected state: " + fullText();
}

// Asking twice without a state change gives the same message twice, so the caller must change the
// state after sending to avoid a repeat.
std::optional<ESCoordinatorMessageType> ESCoordinatorState::messageToSend() const {
  using Client = pairingApprovalStateMachine::client::Case;
  using Server = pairingApprovalStateMachine::server::Case;
  if (role == ExternalSocketRole::Client && client) {
    if (client->kind == Client::sendPeerInfo) return ESCoordinatorMessageType::pairingApprovalRequest;
    return std::nullopt;
  }
  if (role == ExternalSocketRole::Server && server) {
    switch (server->kind) {
      case Server::sendPairingApproved: return ESCoordinatorMessageType::pairingApproved;
      case Server::sendPairingApprovalWaitingForUserInteraction:
        return ESCoordinatorMessageType::pairingApprovalWaitingForUserInteraction;
      case Server::sendDenied: return ESCoordinatorMessageType::pairingApprovalDenied;
      // Covers error, awaitingPairingApprovalRequest and completed, in which the server has
      // nothing to send. This is a normal answer and is not logged.
      default: return std::nullopt;
    }
  }
  // Reached when the state for the current role is empty, as can happen if these public fields are
  // changed separately.
  log_error("Unexpected state: {}", fullText());
  return std::nullopt;
}

}  // namespace framework::networking::p2p
