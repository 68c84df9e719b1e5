// The Linux backend of connections and listeners: sockets bound to one interface
// (SO_BINDTODEVICE), non-blocking, watched by the process's one epoll thread. TCP gets keep-alive
// from its options and the first framer of the parameters; UDP of a non-best-effort class is
// marked DSCP AF41. A UDP listener hands out one connection per remote address and port, given
// the flow's first datagram; its connections answer from the listener's socket, which lives as
// long as any of them or the listener.
//
// Sockets belong to the network namespace of the thread that makes them: make connections and
// listeners there; start, send and receive from anywhere.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/network/connection.h"

namespace platform::network {

struct SocketOptions {
  InterfaceTypeOf interfaceType = &systemInterfaceType;
};

// Where an outbound connection goes: a numeric host (IPv6 link-local with "%interface"), a port,
// and the interface to bind to.
struct SocketEndpoint {
  std::string host;
  std::uint16_t port = 0;
  std::string interface;
};

std::expected<std::shared_ptr<Connection>, NetworkError> makeSocketConnection(
    const SocketEndpoint& to, std::shared_ptr<const Parameters> parameters, SocketOptions options = {});

// Listens on every address of `interface` on a port the system picks. `onlyFromHost` (numeric)
// turns away every other peer.
std::expected<std::shared_ptr<Listener>, NetworkError> makeSocketListener(
    const std::string& interface, std::shared_ptr<const Parameters> parameters,
    std::optional<std::string> onlyFromHost = std::nullopt, SocketOptions options = {});

}  // namespace platform::network
