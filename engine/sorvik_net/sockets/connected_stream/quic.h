// The QUIC kind of ConnectedSyncStream over the QUIC package's blocking stream halves. Built only
// where that package is part of the build (not in the core sanitizer build).
#pragma once

#include "sorvik_net/sockets/connected_stream.h"
#include "tessa_sync_quic/stream.h"

namespace sorvik_net::sockets::connected_stream {

// The halves keep their blocking mode; the handshake switches them with set_nonblocking.
ConnectedSyncStream quic_stream(tessa_sync_quic::QuicWriteStream writer, tessa_sync_quic::QuicReadStream reader);

}  // namespace sorvik_net::sockets::connected_stream
