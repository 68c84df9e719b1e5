// What the browser, client, server and connectors reach of the system's discovery: how they make
// listeners, browsers and connections to browse results, and what their peer connections get.
// The defaults are the Linux backends over the DNS-SD daemon; tests hand in recording fakes.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Networking/P2P/es_config.h"
#include "framework/Networking/P2P/es_peer_connection.h"
#include "platform/network/discovery.h"

namespace framework::networking::p2p {

struct ESDiscoveryEnvironment {
  using Parameters = std::shared_ptr<const platform::network::Parameters>;
  template <typename T>
  using Made = std::expected<std::shared_ptr<T>, platform::network::NetworkError>;

  // Empty: the Linux backends.
  std::function<Made<platform::network::ServiceListener>(const std::vector<std::string>& interfaces, Parameters)> makeListener;
  std::function<Made<platform::network::Browser>(const std::string& serviceType, Parameters)> makeBrowser;
  std::function<Made<platform::network::Connection>(const platform::network::BrowseResult&, const std::string& interface,
                                                    Parameters)>
      connect;
  // The interfaces a listener takes for a configuration. Empty: "awdl0" for awdl0, the USB list
  // of the moment for usb.
  std::function<std::vector<std::string>(const ESConfig&)> listenInterfaces;
  // Given to every peer connection; its host and interface check serve these classes too.
  ESPeerConnectionEnvironment peer;

  Made<platform::network::ServiceListener> listener(const ESConfig& config) const;
  Made<platform::network::Browser> browser(const ESConfig& config) const;
  Made<platform::network::Connection> connection(const platform::network::BrowseResult& result,
                                                 const std::string& interface, Parameters parameters) const;
  bool interfaceAllowed(const ESConfig& config, std::string_view name) const;
};

// "[<description>, <description>]".
std::string describeConnections(const std::vector<std::shared_ptr<ESPeerConnection>>& connections);
// Whether any of `connections` is resolved, whatever the sub-state; the first such one.
std::shared_ptr<ESPeerConnection> firstResolved(const std::vector<std::shared_ptr<ESPeerConnection>>& connections);

using ESResolvedHandler = std::function<void(std::expected<std::shared_ptr<ESPeerConnection>, ESPeerConnectionError>)>;

}  // namespace framework::networking::p2p
