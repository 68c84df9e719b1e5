/*
 * Adapts a QUIC connection to the handshake runtime: its two stream halves become the reader and
 * writer of one HandshakeStream, and its end addresses, adapter type and role go into the
 * HandshakeConfig from which a HandshakeRuntime is built.
 */
#include "sorvik_net/handshake/quic.h"

#include <cstring>
#include <stdexcept>

#include "sorvik_net/sockets/connected_stream/quic.h"

namespace sorvik_net::handshake {

SocketAddress to_socket_address(const tessa_sync_quic::SocketAddress& address) {
  SocketAddress out;
  std::memcpy(&out.storage, &address.storage, sizeof out.storage);
  out.len = address.length;
  return out;
}

std::unique_ptr<HandshakeStream> quic_handshake_stream(tessa_sync_quic::StreamPair pair) {
  auto halves = sockets::connected_stream::quic_stream(std::move(pair.first), std::move(pair.second)).into_halves();
  auto* reader = dynamic_cast<sockets::connected_stream::QuicReadHalf*>(halves.reader.get());
  auto* writer = dynamic_cast<sockets::connected_stream::QuicWriteHalf*>(halves.writer.get());
  if (!reader || !writer) throw std::logic_error("a QUIC stream socket without QUIC halves");
  // Both casts are checked before either half is released, so a failed cast throws while halves
  // still owns both. After the release the raw pointers go straight into new unique_ptrs.
  halves.reader.release();
  halves.writer.release();
  return quic_stream(std::unique_ptr<sockets::connected_stream::QuicWriteHalf>(writer),
                     std::unique_ptr<sockets::connected_stream::QuicReadHalf>(reader));
}

HandshakeConfig config_for_quic(const tessa_sync_quic::QuicConnection& connection, Role role, ConnectivitySource source,
                                std::string peer_name) {
  return HandshakeConfig::for_net(std::move(peer_name), to_socket_address(connection.local_addr()),
                                  to_socket_address(connection.remote_addr()), role, connection.adapter_type(), source);
}

}  // namespace sorvik_net::handshake
