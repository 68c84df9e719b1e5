/*
 * Pins down what an ESConfig works out from protocol, role, interface, TXT record and the client
 * flag: the connection parameters, its fixed settings, its description and the service type it
 * goes by. The tables list inputs beside expected results, and each row builds its own config. The
 * parameters are reached through a pointer that copies share, while the service type also depends
 * on the identity object passed to it. Raw interface names are checked separately, since they must
 * match exactly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/Foundation/qx_identity.h"
#include "framework/Networking/P2P/es_config.h"
#include "framework/Networking/P2P/es_coordinator_protocol.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "platform/dispatch/manual_main_queue.h"

namespace {

using framework::networking::p2p::ESConfig;
using framework::networking::p2p::ESInterface;
using framework::networking::p2p::ESProtocol;
using framework::networking::p2p::ESCoordinatorFramerProtocol;
using framework::networking::p2p::interfaceFromRawValue;
using platform::network::InterfaceType;
using Role = ESConfig::SocketRole;

// Makes a new record with the same content on every call, so comparing it with a config's record
// is a comparison by value.
platform::network::TxtRecord configTxt() {
  return framework::networking::p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1021, "2.1"});
}

// The interface decides which kind of link is barred: wired for awdl0, Wi-Fi for usb. A usb socket
// requires a wired link on both sides, whereas an awdl0 socket requires Wi-Fi only as a client; a
// server there leaves the requirement empty. Peer-to-peer is on for awdl0 and off for usb.
TEST(SocketSettings, EachSocketOfEachInterfaceAndRoleGetsItsParameters) {
  struct Case {
    ESProtocol protocol;
    Role role;
    ESInterface interface;
    bool client;
    const char* description;
    InterfaceType prohibited;
    std::optional<InterfaceType> required;
    bool peerToPeer;
  };
  const Case cases[] = {
      {ESProtocol::tcp, Role::Coordinator, ESInterface::awdl0, false, "[awdl0]-[tcp-Coordinator]",
       InterfaceType::wiredEthernet, std::nullopt, true},
      {ESProtocol::udp, Role::SessionData, ESInterface::awdl0, false, "[awdl0]-[udp-SessionData]",
       InterfaceType::wiredEthernet, std::nullopt, true},
      {ESProtocol::tcp, Role::Coordinator, ESInterface::usb, false, "[usb]-[tcp-Coordinator]", InterfaceType::wifi,
       InterfaceType::wiredEthernet, false},
      {ESProtocol::udp, Role::SessionData, ESInterface::usb, false, "[usb]-[udp-SessionData]", InterfaceType::wifi,
       InterfaceType::wiredEthernet, false},
      {ESProtocol::tcp, Role::Coordinator, ESInterface::awdl0, true, "[awdl0]-[tcp-Coordinator]",
       InterfaceType::wiredEthernet, InterfaceType::wifi, true},
      {ESProtocol::udp, Role::SessionData, ESInterface::usb, true, "[usb]-[udp-SessionData]", InterfaceType::wifi,
       InterfaceType::wiredEthernet, false},
  };
  for (const auto& c : cases) {
    const ESConfig config(c.protocol, c.role, c.interface, configTxt(), c.client);
    // The description is the same for client and server, so the side is added here to tell failing
    // rows apart.
    SCOPED_TRACE(c.description + std::string(c.client ? " client" : " server"));
    EXPECT_EQ(config.description(), c.description);
    const auto& p = *config.connectionParameters;
    EXPECT_EQ(p.prohibitedInterfaceTypes, std::vector<InterfaceType>{c.prohibited});
    EXPECT_EQ(p.requiredInterfaceType, c.required);
    EXPECT_EQ(p.includePeerToPeer, c.peerToPeer);
    EXPECT_FALSE(p.tls);
    EXPECT_EQ(p.isStream(), c.protocol == ESProtocol::tcp);
    // The two transports differ in more than their type: TCP carries exactly one application
    // protocol, the coordinator framer, while UDP carries none and is marked as interactive video
    // instead.
    if (c.protocol == ESProtocol::tcp) {
      // std::get throws if the transport holds another type, so this line also checks which
      // options were stored.
      EXPECT_EQ(std::get<platform::network::TcpOptions>(p.transport),
                (platform::network::TcpOptions{true, std::chrono::seconds(2), true}));
      ASSERT_EQ(p.applicationProtocols.size(), 1u);
      EXPECT_EQ(p.applicationProtocols.front(), ESCoordinatorFramerProtocol::definition());
    } else {
      EXPECT_TRUE(p.applicationProtocols.empty());
      EXPECT_EQ(p.serviceClass, platform::network::ServiceClass::interactiveVideo);
    }
    EXPECT_TRUE(config.hasProtocol(c.protocol));
    // 2097152 is 2 * 1024 * 1024 bytes. The coordinator framer's tests use the same number as the
    // longest body a header may announce, so the two limits belong together.
    EXPECT_EQ(config.maxRecvLength, 2097152);
    EXPECT_FALSE(config.useNWConnectionBatchReceive);
    EXPECT_TRUE(config.listenerRequiresAWDL);
    EXPECT_TRUE(config.cancelEndpointForProhibitedTCPInterfaces);
    EXPECT_FALSE(config.restartWaitingConnectionForNonAWDL);
    EXPECT_FALSE(config.allowNilInterfaceForWiredUSBTesting);
    EXPECT_TRUE(config.serverListenerStopsAfterSuccessfulConnection);
    EXPECT_EQ(config.ourTXTRecord, configTxt());
  }
}

// Copying a config copies the pointer, so both hold the very same parameters object rather than
// equal ones.
TEST(SocketSettings, CopiesShareOneParametersObject) {
  const ESConfig config(ESProtocol::tcp, Role::Coordinator, ESInterface::usb, configTxt());
  const ESConfig copy = config;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.connectionParameters.get(), config.connectionParameters.get());
  EXPECT_EQ(ESConfig::sessionDataProtocol, ESProtocol::udp);
  EXPECT_EQ(ESConfig::initialUDPMsg, "helloTessaron");
  // "hello" has 5 characters and "Tessaron" 8, which makes 13; no terminating zero is counted.
  EXPECT_EQ(ESConfig::initialUDPMsg.size(), 13u);
}

// Nothing is trimmed, folded or matched by prefix: upper case, another digit, an added digit, a
// trailing space and the empty text all give no interface.
TEST(SocketSettings, InterfaceRawValuesAreExact) {
  EXPECT_EQ(interfaceFromRawValue("awdl0"), ESInterface::awdl0);
  EXPECT_EQ(interfaceFromRawValue("usb"), ESInterface::usb);
  for (const char* other : {"", "USB", "awdl1", "usb0", "awdl0 "}) EXPECT_EQ(interfaceFromRawValue(other), std::nullopt) << other;
}

// A service type is a prefix chosen by the identity plus the protocol's name, for example
// "_TessaronP2P._" and "tcp". An identity without a bundle id gets the same prefix as the Drennor
// one.
TEST(SocketSettings, TheServiceTypeFollowsTheRunningIdentity) {
  struct Case {
    std::optional<std::string> bundle;
    const char* tcp;
    const char* udp;
  };
  namespace id = framework::foundation;
  const Case cases[] = {
      {std::string(id::QXIdentityVexaDisplayMacBundleID), "_VexaDisplayP2P._tcp", "_VexaDisplayP2P._udp"},
      {std::string(id::QXIdentityTessaronTovelServerBundleID), "_TessaronTovelP2P._tcp", "_TessaronTovelP2P._udp"},
      {std::string(id::QXIdentityDrennorMacBundleID), "_TessaronP2P._tcp", "_TessaronP2P._udp"},
      // The secondary edition runs under the display product's identity.
      {std::string(id::QXIdentityVexaSecondaryMacBundleID), "_VexaDisplayP2P._tcp", "_VexaDisplayP2P._udp"},
      {std::nullopt, "_TessaronP2P._tcp", "_TessaronP2P._udp"},
  };
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  for (const auto& c : cases) {
    id::QXIdentityPredicates identity(c.bundle, queue);
    // Goes through every interface to show that the service type does not depend on it.
    for (ESInterface interface : framework::networking::p2p::kESInterfaceAllCases) {
      EXPECT_EQ(ESConfig(ESProtocol::tcp, Role::Coordinator, interface, configTxt()).serviceType(identity), c.tcp);
      EXPECT_EQ(ESConfig(ESProtocol::udp, Role::SessionData, interface, configTxt()).serviceType(identity), c.udp);
    }
  }
  // With both flags set, the VexaDisplay prefix wins. It ends in "._" so that the protocol name
  // can follow directly.
  EXPECT_EQ(framework::networking::p2p::servicePrefix(true, true), "_VexaDisplayP2P._");
}

}  // namespace
