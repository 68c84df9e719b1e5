/*
 * Turns a protocol, role and interface into the connection parameters, service type and interface
 * rule of one socket. The constructor starts from the base parameters of the protocol and then
 * narrows them to the chosen link, overriding the base where they differ. Name checks against USB
 * links ask the network helper on each call, so links that come and go are noticed.
 */
#include "framework/Networking/P2P/es_config.h"

#include <fmt/format.h>

#include <algorithm>

#include "framework/Networking/P2P/es_coordinator_protocol.h"

namespace framework::networking::p2p {

using platform::network::InterfaceType;
using platform::network::Parameters;

// 2 * 1024 * 1024, the same number as the maxRecvLength default. Changing the framer's limit alone
// stops the build here, as a reminder to change both.
static_assert(kCoordinatorMaxBodyLength == 2097152);

std::string_view rawValue(ESInterface interface) { return interface == ESInterface::awdl0 ? "awdl0" : "usb"; }

std::optional<ESInterface> interfaceFromRawValue(std::string_view raw) {
  for (ESInterface interface : kESInterfaceAllCases) {
    if (rawValue(interface) == raw) return interface;
  }
  return std::nullopt;
}

std::string_view textForm(ESProtocol protocol) { return protocol == ESProtocol::tcp ? "tcp" : "udp"; }

std::string_view textForm(ESConfig::SocketRole role) {
  return role == ESConfig::SocketRole::Coordinator ? "Coordinator" : "SessionData";
}

std::string_view servicePrefix(bool vexaDisplay, bool tessaronTovel) {
  if (vexaDisplay) return ESConfig::ServicePrefix::vexaDisplay;
  if (tessaronTovel) return ESConfig::ServicePrefix::tessaronTovel;
  return ESConfig::ServicePrefix::tessaron;
}

Parameters makeConnectionParameters(bool tcp) {
  Parameters parameters;
  parameters.includePeerToPeer = true;
  if (tcp) {
    parameters.transport = platform::network::TcpOptions{true, std::chrono::seconds(2), true};
    // Only TCP gets the framer, because a byte stream has no message boundaries; UDP datagrams
    // keep their own.
    parameters.applicationProtocols.insert(parameters.applicationProtocols.begin(),
                                           ESCoordinatorFramerProtocol::definition());
    // The largest message (2 MiB) takes well under a second on the link; a body trickling in
    // for longer is a peer holding our buffer.
    parameters.messageArrivalLimit = std::chrono::seconds(10);
  } else {
    parameters.transport = platform::network::UdpOptions{};
    parameters.serviceClass = ESConfig::serviceClass;
  }
  return parameters;
}

ESConfig::ESConfig(ESProtocol protocol, SocketRole role, ESInterface interface, platform::network::TxtRecord txt,
                   bool isConnectivityClient)
    : protocolType(protocol), socketRole(role), requiredInterface(interface), ourTXTRecord(std::move(txt)) {
  Parameters parameters = makeConnectionParameters(protocol == ESProtocol::tcp);
  const bool awdl = interface == ESInterface::awdl0;
  // An awdl0 socket prohibits wired Ethernet and requires Wi-Fi only for a connectivity client. A
  // usb socket prohibits Wi-Fi and requires wired Ethernet in either role.
  parameters.prohibitedInterfaceTypes = {awdl ? InterfaceType::wiredEthernet : InterfaceType::wifi};
  if (isConnectivityClient || !awdl) {
    parameters.requiredInterfaceType = awdl ? InterfaceType::wifi : InterfaceType::wiredEthernet;
  }
  // Replaces the true set by makeConnectionParameters(), so usb sockets end up without
  // peer-to-peer interfaces.
  parameters.includePeerToPeer = awdl;
  connectionParameters = std::make_shared<const Parameters>(std::move(parameters));
}

std::string ESConfig::description() const {
  return fmt::format("[{}]-[{}-{}]", rawValue(requiredInterface), textForm(protocolType), textForm(socketRole));
}

std::string ESConfig::serviceType() const { return serviceType(foundation::identity_predicates()); }

std::string ESConfig::serviceType(foundation::QXIdentityPredicates& identity) const {
  // First match wins: the display product's prefix even if the tablet companion's also applied.
  const bool vexa = identity.VexaDisplay();
  // The second predicate is not even asked when the first holds. The prefix ends in "._", so
  // appending "tcp" completes the type.
  const bool tovel = !vexa && identity.TessaronTovel();
  return fmt::format("{}{}", servicePrefix(vexa, tovel), textForm(protocolType));
}

// The awdl0 case never consults the helper. For usb, an empty list of links allows no name at all.
bool ESConfig::isInterfaceAllowed(std::string_view bsdName, const ESNetworkHelper& helper) const {
  if (requiredInterface == ESInterface::awdl0) return bsdName == "awdl0";
  const auto usb = helper.usbNetworkInterfaces();
  return std::any_of(usb.begin(), usb.end(), [&](const auto& entry) { return entry.bsdName == bsdName; });
}

ESNetworkInterfaces ESConfig::usbNetworkInterfaces(const ESNetworkHelper& helper) {
  return helper.usbNetworkInterfaces();
}

}  // namespace framework::networking::p2p
