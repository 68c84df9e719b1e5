/*
 * Builds the text forms of the connectivity records for logs and errors, and turns a pending
 * interface into a running session. The debug functions nest: a command result prints its optional
 * outcome, which in turn prints an optional adapter type. Starting a pending interface consumes it
 * and returns the session together with the adapter types read from it beforehand.
 */
#include "sorvik_net/connectivity_state/records.h"
#include "sorvik_net/overloaded.h"

namespace sorvik_net::connectivity_state {
namespace {

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// An admitted and active Wi-Fi link gives "Some(DiscoveredInterfaceResult { connection_type:
// Some(WiFi), made_active: true })"; an absent result gives "None".
std::string result_debug(const std::optional<DiscoveredInterfaceResult>& r) {
  return r ? "Some(" + r->debug() + ")" : std::string("None");
}

}  // namespace

std::string optional_type_debug(std::optional<ResolvedAdapterType> type) {
  return type ? "Some(" + std::string(connectivity::adapter_type_name(*type)) + ")" : std::string("None");
}

std::string DiscoveredInterfaceResult::debug() const {
  return "DiscoveredInterfaceResult { connection_type: " + optional_type_debug(connection_type) +
         ", made_active: " + std::string(bool_text(made_active)) + " }";
}

std::string ConnectionInfo::debug() const {
  return "ConnectionInfo { resolved_adapter_type: " + std::string(connectivity::adapter_type_name(resolved_adapter_type)) +
         " }";
}

listener::AcceptedRunningSession PendingDiscoveredInterface::start(const session::SessionRuntimeOptions& options) && {
  auto& connected = pending_.pending_connected_session;
  // The adapter types must be read first, because start_session_runtimes below is called on the
  // moved session. The `&&` on this method makes callers give up the pending interface in the same
  // way.
  const auto [canonical, datagram_adapter] = connected.adapters();
  const auto resolved = connected.resolved_adapter_type();
  auto running =
      std::move(connected).start_session_runtimes(std::move(lost_tx_), std::move(external_socket_channels_), options);
  return {std::move(running), canonical, datagram_adapter, resolved};
}

std::string ConnectivityCommand::to_string() const {
  // There is no catch-all case, so a new command kind does not compile until it is named here. The
  // names are literals, which keeps the view valid after the visit.
  const std::string_view name = std::visit(Overloaded{
                                               [](const UpdatedNetworkQuality&) { return "Updated network quality"; },
                                               [](const DiscoveredInterface&) { return "DiscoveredInterface"; },
                                               [](const Shutdown&) { return "Shutdown"; },
                                               [](const Terminated&) { return "Terminated"; },
                                               [](const ProcessedDiscoveredInterface&) {
                                                 return "ProcessedDiscoveredInterface";
                                               },
                                               [](const ShutdownExternalSocket&) { return "ShutdownExternalSocket"; },
                                           },
                                           value);
  return "ConnectivityCommand::" + std::string(name);
}

std::string ConnectivityCommandResult::debug() const {
  // A visit needs one return type from all its cases, hence the literals wrapped in std::string
  // beside the built text.
  return std::visit(Overloaded{
                        [](const UpdatedNetworkQuality&) { return std::string("UpdatedNetworkQuality"); },
                        [](const Terminated&) { return std::string("Terminated"); },
                        [](const ProcessedDiscoveredInterface& p) {
                          return "ProcessedDiscoveredInterface(" + result_debug(p.result) + ")";
                        },
                    },
                    value);
}

std::string ConnectedInterface::debug() const {
  // Canonical and resolved types are different enumerations, each with its own naming function.
  // The datagram adapter is left out of the text.
  return "Connected Interface Canonical: " + std::string(listener::adapter_type_name(canonical)) +
         ", Resolved: " + std::string(connectivity::adapter_type_name(resolved)) + ", Active: " +
         std::string(bool_text(active)) + ", ExternalSocket: " + std::string(bool_text(running_session.is_external())) +
         ", Terminated: " + std::string(bool_text(terminated));
}

}  // namespace sorvik_net::connectivity_state
