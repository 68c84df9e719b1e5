// The read and write sides of a stream socket as the stream transports use them, whatever carries
// the bytes (a socket descriptor, a QUIC stream half, the external socket's channels, a test
// buffer). Each side is owned and used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "sorvik_net/io/error.h"

namespace sorvik_net::sockets {

class StreamReader {
 public:
  virtual ~StreamReader() = default;
  // One read into the buffer's start: the count (0 at end of stream) or the reader's error.
  virtual std::expected<std::size_t, io::IoError> read(std::span<std::uint8_t> buffer) = 0;
  // One read spread over `buffers` in order (each filled before the next). The default reads
  // into the last buffer and moves the bytes into place; a descriptor scatters them itself.
  virtual std::expected<std::size_t, io::IoError> read_vectored(std::span<const std::span<std::uint8_t>> buffers);
};

class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Takes some of the bytes (possibly fewer than given) or fails.
  virtual std::expected<std::size_t, io::IoError> write(std::span<const std::uint8_t> bytes) = 0;
  // One write of the pieces as if they were one buffer. The default joins them and makes that
  // one write call, so the writer sees the same calls as for a joined buffer.
  virtual std::expected<std::size_t, io::IoError> write_vectored(std::span<const std::span<const std::uint8_t>> pieces);
  // Takes what the stream can take at once of the pieces, without waiting for room (0 when there
  // is none). The default never takes anything: such a writer is only written by blocking calls.
  virtual std::expected<std::size_t, io::IoError> try_write_vectored(std::span<const std::span<const std::uint8_t>> pieces) {
    (void)pieces;
    return 0;
  }
  // Hands on what was written, where the writer itself buffers.
  virtual std::expected<void, io::IoError> flush() = 0;
  // Called once by the thread that owns the writer when it stops writing for good.
  virtual void finished() {}
};

}  // namespace sorvik_net::sockets
