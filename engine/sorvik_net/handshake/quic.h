// The handshake over an accepted or opened QUIC connection: its stream halves as a handshake
// stream, and the configuration of a network handshake from the connection's two ends, its
// adapter type and its negotiated protocol.
#pragma once

#include <memory>
#include <string>

#include "sorvik_net/handshake/runtime.h"
#include "sorvik_net/handshake/stream.h"
#include "tessa_sync_quic/connection.h"

namespace sorvik_net::handshake {

std::unique_ptr<HandshakeStream> quic_handshake_stream(tessa_sync_quic::StreamPair pair);
HandshakeConfig config_for_quic(const tessa_sync_quic::QuicConnection& connection, Role role, ConnectivitySource source,
                                std::string peer_name);
SocketAddress to_socket_address(const tessa_sync_quic::SocketAddress& address);

}  // namespace sorvik_net::handshake
