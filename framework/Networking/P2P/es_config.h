// framework/Networking/P2P: the peer-to-peer layer (the coordinator framing, socket settings, TXT
// handshake, peer records, allowed interfaces, and the router, discovery and connections built on
// them). It reaches the host only through ESHost.
//
// ESConfig: the settings of one peer-to-peer socket. A plain value; copies share one parameters
// object, which nothing changes once the constructor has filled it. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Foundation/qx_identity.h"
#include "framework/Networking/P2P/es_network_helper.h"
#include "platform/network/parameters.h"
#include "platform/network/txt_record.h"

namespace framework::networking::p2p {

enum class ESInterface { awdl0 = 0, usb = 1 };
inline constexpr std::array<ESInterface, 2> kESInterfaceAllCases{ESInterface::awdl0, ESInterface::usb};
std::string_view rawValue(ESInterface interface);
// Exactly "awdl0" and "usb".
std::optional<ESInterface> interfaceFromRawValue(std::string_view raw);

enum class ESProtocol { udp = 0, tcp = 1 };
std::string_view textForm(ESProtocol protocol);

class ESConfig {
 public:
  enum class SocketRole { Coordinator = 0, SessionData = 1 };

  struct ServicePrefix {
    static constexpr std::string_view tessaron = "_TessaronP2P._";
    static constexpr std::string_view vexaDisplay = "_VexaDisplayP2P._";
    static constexpr std::string_view tessaronTovel = "_TessaronTovelP2P._";
  };

  static constexpr std::string_view initialUDPMsg = "helloTessaron";
  static constexpr platform::network::ServiceClass serviceClass = platform::network::ServiceClass::interactiveVideo;
  static constexpr ESProtocol sessionDataProtocol = ESProtocol::udp;

  // `isConnectivityClient`: the host's role (the server here, so false unless a test says so).
  ESConfig(ESProtocol protocolType, SocketRole socketRole, ESInterface requiredInterface,
           platform::network::TxtRecord ourTXTRecord, bool isConnectivityClient = false);

  // "[awdl0]-[tcp-Coordinator]".
  std::string description() const;
  // The Bonjour type: the identity's prefix, then "tcp" or "udp".
  std::string serviceType() const;
  std::string serviceType(foundation::QXIdentityPredicates& identity) const;
  bool hasProtocol(ESProtocol protocol) const { return protocolType == protocol; }

  // awdl0 allows exactly "awdl0"; usb the names of the USB links, gathered afresh per call.
  bool isInterfaceAllowed(std::string_view bsdName, const ESNetworkHelper& helper = ESNetworkHelper()) const;
  static ESNetworkInterfaces usbNetworkInterfaces(const ESNetworkHelper& helper = ESNetworkHelper());

  // The largest receive; the coordinator framer refuses longer messages.
  std::int64_t maxRecvLength = 2097152;
  bool useNWConnectionBatchReceive = false;
  ESProtocol protocolType;
  SocketRole socketRole;
  bool listenerRequiresAWDL = true;
  bool cancelEndpointForProhibitedTCPInterfaces = true;
  bool restartWaitingConnectionForNonAWDL = false;
  bool allowNilInterfaceForWiredUSBTesting = false;
  bool serverListenerStopsAfterSuccessfulConnection = true;
  std::shared_ptr<const platform::network::Parameters> connectionParameters;
  ESInterface requiredInterface;
  platform::network::TxtRecord ourTXTRecord;
  // A listener's connections from any other host (numeric, as the path gives it) are refused.
  std::optional<std::string> onlyFromHost;
};

std::string_view textForm(ESConfig::SocketRole role);

// The service type prefix of an identity: the display product's, the tablet companion's, else ours.
std::string_view servicePrefix(bool vexaDisplay, bool tessaronTovel);

// The base parameters of one socket kind: TCP with keep-alive and the coordinator framer, or UDP
// of the interactive-video class; peer-to-peer interfaces included, no TLS.
platform::network::Parameters makeConnectionParameters(bool tcp);

}  // namespace framework::networking::p2p
