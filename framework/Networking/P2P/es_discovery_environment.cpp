/*
 * Chooses, for each discovery operation, between a function supplied in the environment and the
 * DNS-SD default. Each choice is made at the time of the call, so an empty function simply means
 * the default. Errors from either come back unchanged in the expected result. Two helpers at the
 * end describe and search lists of peer connections.
 */
#include "framework/Networking/P2P/es_discovery_environment.h"

#include "platform/network/dnssd_discovery.h"

namespace framework::networking::p2p {

ESDiscoveryEnvironment::Made<platform::network::ServiceListener> ESDiscoveryEnvironment::listener(
    const ESConfig& config) const {
  std::vector<std::string> interfaces;
  // A supplied function replaces the whole choice of interfaces, including the awdl0 case.
  if (listenInterfaces) {
    interfaces = listenInterfaces(config);
  } else if (config.requiredInterface == ESInterface::awdl0) {
    interfaces.emplace_back(rawValue(ESInterface::awdl0));
  } else {
    // Asked again on each call, so a listener made later sees the interfaces present then. With
    // none found, an empty list is passed on.
    for (const auto& found : ESConfig::usbNetworkInterfaces()) interfaces.push_back(found.bsdName);
  }
  if (makeListener) return makeListener(interfaces, config.connectionParameters);
  return platform::network::makeDnssdServiceListener(interfaces, config.connectionParameters);
}

// Only a supplied makeBrowser receives the connection parameters; the default is given the service
// type without them.
ESDiscoveryEnvironment::Made<platform::network::Browser> ESDiscoveryEnvironment::browser(const ESConfig& config) const {
  if (makeBrowser) return makeBrowser(config.serviceType(), config.connectionParameters);
  return platform::network::makeDnssdBrowser(config.serviceType(), "", std::nullopt);
}

ESDiscoveryEnvironment::Made<platform::network::Connection> ESDiscoveryEnvironment::connection(
    const platform::network::BrowseResult& result, const std::string& interface, Parameters parameters) const {
  if (connect) return connect(result, interface, std::move(parameters));
  return platform::network::makeDnssdConnection(result, interface, std::move(parameters));
}

bool ESDiscoveryEnvironment::interfaceAllowed(const ESConfig& config, std::string_view name) const {
  // The supplied check takes the place of the configuration's own check; the two are not combined.
  return peer.interfaceAllowed ? peer.interfaceAllowed(name) : config.isInterfaceAllowed(name);
}

// An empty list gives "[]". Entries are dereferenced, so none may be null.
std::string describeConnections(const std::vector<std::shared_ptr<ESPeerConnection>>& connections) {
  std::string text = "[";
  for (std::size_t i = 0; i < connections.size(); ++i) text += (i > 0 ? ", " : "") + connections[i]->description();
  return text + "]";
}

// List order decides when several are resolved. Null means that none is, or that the list is
// empty.
std::shared_ptr<ESPeerConnection> firstResolved(const std::vector<std::shared_ptr<ESPeerConnection>>& connections) {
  for (const auto& connection : connections)
    if (connection->state().isResolved()) return connection;
  return nullptr;
}

}  // namespace framework::networking::p2p
