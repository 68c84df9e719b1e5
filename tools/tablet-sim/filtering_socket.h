// A lossy link for the tablet's drop options: the session's datagram socket with the incoming
// datagrams that a rule refuses thrown away before the transport sees them, so that the transport
// reports them lost to the server as a real lossy link would. Everything sent passes untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/sockets/connected_socket.h"

namespace tablet_sim {

// True when the incoming datagram (its plain bytes: sequence number, then messages) is kept.
// Called on the transport's read thread; copies of the socket share one rule.
using KeepDatagram = std::function<bool(std::span<const std::uint8_t>)>;

// Whether the datagram's packet holds a message whose header `matches`; false for bytes that are no
// packet. A segment head counts with the header it announces.
bool packet_holds(std::span<const std::uint8_t> datagram,
                  const std::function<bool(const sorvik_net::protocol::NetworkMessageHeader&)>& matches);

std::unique_ptr<sorvik_net::sockets::connected_socket::ConnectedUdpSocket> filter_incoming(
    std::unique_ptr<sorvik_net::sockets::connected_socket::ConnectedUdpSocket> inner, KeepDatagram keep);

}  // namespace tablet_sim
