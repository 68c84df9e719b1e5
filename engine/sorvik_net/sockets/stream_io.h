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
};

class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Takes some of the bytes (possibly fewer than given) or fails.
  virtual std::expected<std::size_t, io::IoError> write(std::span<const std::uint8_t> bytes) = 0;
  // Hands on what was written, where the writer itself buffers.
  virtual std::expected<void, io::IoError> flush() = 0;
  // Called once by the thread that owns the writer when it stops writing for good.
  virtual void finished() {}
};

}  // namespace sorvik_net::sockets
