// The two halves of one bidirectional QUIC stream, with blocking byte-stream reads and writes for
// ordinary threads. A half made by a split starts non-blocking; its owner switches both halves to
// blocking (the handshake does so when it ends). Each half is used by one thread at a time; the
// two halves of a pair may be used by two threads at once. A blocking call waits until it can
// complete, the connection closes (for any reason, including the listener stopping), or the
// half's optional time limit passes (kind TimedOut).
//
// Releasing a write half finishes its side of the stream; releasing a read half stops the
// peer's sending. Closing either half closes the whole connection.
#pragma once

#include "tessa_sync_quic/io_error.h"
#include "tessa_sync_quic/socket_address.h"
#include "tessa_sysinfo/network.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tessa_sync_quic {

class QuicConnectionContainer;

namespace detail {
// What both halves hold: the connection, the stream and the mode.
class StreamHalf {
 public:
  using Duration = std::chrono::steady_clock::duration;

  StreamHalf() = default;
  StreamHalf(std::shared_ptr<QuicConnectionContainer> conn, std::int64_t stream, SocketAddress local_addr);
  StreamHalf(StreamHalf&& other) noexcept;
  StreamHalf& operator=(StreamHalf&& other) noexcept;

  bool nonblocking = true;
  // Time limit of every blocking call (none: wait until done or closed).
  std::optional<Duration> timeout;

  // Closes the whole connection (application close), not only this stream.
  void close(std::uint32_t code, std::span<const std::uint8_t> reason) const;
  void close(std::uint32_t code, std::string_view reason) const;
  SocketAddress peer_addr() const;
  const SocketAddress& local_addr() const { return local_addr_; }
  std::int64_t stream_id() const { return stream_; }

 protected:
  std::optional<std::chrono::steady_clock::time_point> deadline() const;
  std::shared_ptr<QuicConnectionContainer> conn_;
  std::int64_t stream_ = -1;
  SocketAddress local_addr_;
};
}  // namespace detail

class QuicReadStream : public detail::StreamHalf {
 public:
  QuicReadStream() = default;
  QuicReadStream(std::shared_ptr<QuicConnectionContainer> conn, std::int64_t stream, SocketAddress local_addr,
                 tessa_sysinfo::network::AdapterType adapter_type);
  QuicReadStream(QuicReadStream&&) noexcept = default;
  QuicReadStream& operator=(QuicReadStream&& other) noexcept;
  ~QuicReadStream();

  // Bytes received, at least one (or 0 for an empty buffer). Errors: WouldBlock "Would block"
  // (non-blocking, nothing received), UnexpectedEof "Stream closed/finished" (the peer finished
  // and all was read), ConnectionReset (stream reset by the peer), ConnectionAborted (the
  // connection closed, or the stream was released here), TimedOut (time limit).
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer);
  // Reads exactly `buffer.size()` bytes, blocking as `read`.
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer);

  tessa_sysinfo::network::AdapterType adapter_type() const { return adapter_type_; }
  // The handshake records the kind it learned while this one is still Unknown.
  void set_adapter_type(tessa_sysinfo::network::AdapterType type) { adapter_type_ = type; }

 private:
  void release();
  tessa_sysinfo::network::AdapterType adapter_type_ = tessa_sysinfo::network::AdapterType::Unknown;
};

class QuicWriteStream : public detail::StreamHalf {
 public:
  QuicWriteStream() = default;
  QuicWriteStream(std::shared_ptr<QuicConnectionContainer> conn, std::int64_t stream, SocketAddress local_addr);
  QuicWriteStream(QuicWriteStream&&) noexcept = default;
  QuicWriteStream& operator=(QuicWriteStream&& other) noexcept;
  ~QuicWriteStream();

  // Bytes accepted for sending (at least one of a non-empty buffer). Errors: TimedOut (non-blocking
  // and the send window is full, or the time limit), Other (the peer stopped the stream),
  // ConnectionAborted (the connection closed, or this side finished the stream).
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> data);
  // Sending happens on its own: completes at once, also after the connection closed.
  std::expected<void, IoError> flush() { return {}; }
  // `write` until all is accepted; WriteZero "failed to write whole buffer" when a write accepts
  // nothing; an interrupted write is repeated. Bytes accepted before an error stay sent.
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> data);
  // Finishes this side of the stream; later writes fail with ConnectionAborted.
  void finish();

 private:
  void release();
};

}  // namespace tessa_sync_quic
