// platform/network: the value types of the peer-to-peer sockets (connection parameters with their
// framer slot, interface types, send contexts, TXT records); the listeners, browsers and
// connections over them are built on these.
//
// Parameters describe one socket kind. Their maker fills them before sharing them; from then on
// every listener, browser and connection made from them only reads them, from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/network/framer.h"

namespace platform::network {

enum class InterfaceType { other, wifi, cellular, wiredEthernet, loopback };

enum class ServiceClass { bestEffort, background, interactiveVideo, interactiveVoice, responsiveData, signaling };

struct TcpOptions {
  bool enableKeepalive = false;
  std::chrono::seconds keepaliveIdle{0};
  bool retransmitFinDrop = false;
  friend bool operator==(const TcpOptions&, const TcpOptions&) = default;
};

struct UdpOptions {
  friend bool operator==(const UdpOptions&, const UdpOptions&) = default;
};

struct Parameters {
  std::variant<TcpOptions, UdpOptions> transport;
  // No TLS or DTLS layer is ever set up: the session's own layers encrypt.
  bool tls = false;
  bool includePeerToPeer = false;
  std::vector<InterfaceType> prohibitedInterfaceTypes;
  std::optional<InterfaceType> requiredInterfaceType;
  // By name, for a connection made to a browse result: the one interface it may take, and those it
  // may not.
  std::optional<std::string> requiredInterface;
  std::vector<std::string> prohibitedInterfaces;
  ServiceClass serviceClass = ServiceClass::bestEffort;
  // Framers above the transport, outermost last; the first one frames the application's messages.
  std::vector<std::shared_ptr<const ProtocolFramerDefinition>> applicationProtocols;
  // On a framed stream: how long one message may take from its first byte to its last, counted
  // on the connection queue's clock while a receive reads it; longer fails the connection
  // (ETIMEDOUT). Zero: no limit.
  std::chrono::milliseconds messageArrivalLimit{0};

  bool isStream() const { return std::holds_alternative<TcpOptions>(transport); }
};

// How one send is marked: its identifier, expiry (0: never), priority, whether it ends the
// stream, and the framer values that go with it.
struct ContentContext {
  std::string identifier;
  std::uint64_t expirationMilliseconds = 0;
  double relativePriority = 0.5;
  bool isFinal = false;
  FramerMetadata framerMetadata;
};

}  // namespace platform::network
