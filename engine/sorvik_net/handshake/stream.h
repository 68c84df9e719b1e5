// The stream a handshake runs over, seen through what the runtime needs of it: a reader for its
// receiver (taken once, non-blocking while the handshake reads), a writer, and the way back to the
// session's coordinator socket once the handshake is done (blocking again). Kinds: a TCP stream,
// the USB multiplexer's Unix-domain stream, or one QUIC stream's halves. Owned by one thread.
#pragma once

#include <memory>

#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_net/sockets/stream_io.h"

namespace sorvik_net::handshake {

class HandshakeStream {
 public:
  virtual ~HandshakeStream() = default;
  virtual std::unique_ptr<sockets::StreamReader> take_reader() = 0;
  virtual sockets::StreamWriter& writer() = 0;
  // The QUIC kind records our adapter kind while its own is still Unknown; the others ignore it.
  virtual void learn_adapter_type(sockets::connected_stream::AdapterType) {}
  // The coordinator socket, with the reader handed back.
  virtual sockets::connected_stream::ConnectedSyncStream into_connected(std::unique_ptr<sockets::StreamReader> reader) && = 0;
};

// Takes ownership of a connected stream descriptor (tcp: a TCP stream, else a Unix-domain one).
std::unique_ptr<HandshakeStream> descriptor_stream(int fd, bool tcp);
std::unique_ptr<HandshakeStream> quic_stream(std::unique_ptr<sockets::connected_stream::QuicWriteHalf> writer,
                                             std::unique_ptr<sockets::connected_stream::QuicReadHalf> reader);

}  // namespace sorvik_net::handshake
