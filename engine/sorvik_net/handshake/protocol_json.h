// JSON forms of the handshake packets, one per packet, for the builders and readers of
// protocol.h: records as their members in declaration order (read in any order, or as the array
// of their values), AdapterType and PairResult as their variant names.
#pragma once

#include "sorvik_net/handshake/protocol.h"
#include "sorvik_utils/json/codec.h"

namespace sorvik_utils::json::codec {

#define SORVIK_HANDSHAKE_CODEC(T)          \
  template <>                              \
  struct Codec<T> {                        \
    static void write(Writer& w, const T& v); \
    static Result<T> read(Reader& r);      \
  };

SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::HandshakeAppInfo)
SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::OsInfo)
SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::PeerInfoPacket)
SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::PairRequestPacket)
SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::PairResponsePacket)
SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::PairResult)
SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::YourAddressPacket)
SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::MyAdapterTypePacket)
SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::AdapterType)
SORVIK_HANDSHAKE_CODEC(sorvik_net::handshake::protocol::SocketAddress)

#undef SORVIK_HANDSHAKE_CODEC

}  // namespace sorvik_utils::json::codec
