/*
 * Gives the two halves of a QUIC stream blocking-style reads and writes by passing each call to
 * the connection's core with the stream id. Each half shares ownership of the connection, so it
 * stays alive while a half does. A half without `conn_` has been released or moved from, and its
 * reads and writes fail with ConnectionAborted.
 */
#include "tessa_sync_quic/stream.h"

#include "tessa_sync_quic/connection.h"
#include "tessa_sync_quic/internal/connection_core.h"

namespace tessa_sync_quic {
namespace detail {

StreamHalf::StreamHalf(std::shared_ptr<QuicConnectionContainer> conn, std::int64_t stream, SocketAddress local_addr)
    : conn_(std::move(conn)), stream_(stream), local_addr_(local_addr) {}

// Leaves the source with no connection and stream -1, so its destructor releases nothing.
StreamHalf::StreamHalf(StreamHalf&& other) noexcept
    : nonblocking(other.nonblocking),
      timeout(other.timeout),
      conn_(std::move(other.conn_)),
      stream_(std::exchange(other.stream_, -1)),
      local_addr_(other.local_addr_) {}

// Does not release the stream held before; the derived assignments must call `release` first.
StreamHalf& StreamHalf::operator=(StreamHalf&& other) noexcept {
  nonblocking = other.nonblocking;
  timeout = other.timeout;
  conn_ = std::move(other.conn_);
  stream_ = std::exchange(other.stream_, -1);
  local_addr_ = other.local_addr_;
  return *this;
}

// Closes the whole connection, not just this stream, so its other streams end too.
void StreamHalf::close(std::uint32_t code, std::span<const std::uint8_t> reason) const {
  if (conn_) conn_->core().close(code, std::string(reason.begin(), reason.end()));
}

void StreamHalf::close(std::uint32_t code, std::string_view reason) const {
  if (conn_) conn_->core().close(code, std::string(reason));
}

SocketAddress StreamHalf::peer_addr() const {
  if (!conn_) return {};
  socklen_t len = 0;
  const auto address = conn_->core().remote_addr(&len);
  return SocketAddress::from(address, len);
}

// Worked out afresh for each read or write. With a 5 s timeout, a `read_exact` that needs three
// reads may take nearly 15 s.
std::optional<std::chrono::steady_clock::time_point> StreamHalf::deadline() const {
  if (!timeout) return std::nullopt;
  return std::chrono::steady_clock::now() + *timeout;
}

}  // namespace detail

namespace {
IoError released() { return IoError::custom(IoErrorKind::ConnectionAborted, "closed stream"); }
}  // namespace

QuicReadStream::QuicReadStream(std::shared_ptr<QuicConnectionContainer> conn, std::int64_t stream, SocketAddress local_addr,
                               tessa_sysinfo::network::AdapterType adapter_type)
    : StreamHalf(std::move(conn), stream, local_addr), adapter_type_(adapter_type) {}

QuicReadStream& QuicReadStream::operator=(QuicReadStream&& other) noexcept {
  if (this != &other) {
    release();
    StreamHalf::operator=(std::move(other));
    // Still valid after the move above, which touched only the base part of `other`.
    adapter_type_ = other.adapter_type_;
  }
  return *this;
}

QuicReadStream::~QuicReadStream() { release(); }

void QuicReadStream::release() {
  // The core must be told before `conn_` is dropped, as this may be the last reference. Clearing
  // both fields makes a second call harmless.
  if (conn_ && stream_ >= 0) conn_->core().release_read_half(stream_);
  conn_.reset();
  stream_ = -1;
}

std::expected<std::size_t, IoError> QuicReadStream::read(std::span<std::uint8_t> buffer) {
  if (!conn_) return std::unexpected(released());
  return conn_->core().read(stream_, buffer, nonblocking, deadline());
}

// Fills the buffer over several reads: 10 bytes may arrive as 4, then 6. On an error the bytes
// already read stay in the buffer, but their number is not reported.
std::expected<void, IoError> QuicReadStream::read_exact(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = read(buffer.subspan(done));
    if (!n) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    done += *n;
  }
  return {};
}

QuicWriteStream::QuicWriteStream(std::shared_ptr<QuicConnectionContainer> conn, std::int64_t stream, SocketAddress local_addr)
    : StreamHalf(std::move(conn), stream, local_addr) {}

QuicWriteStream& QuicWriteStream::operator=(QuicWriteStream&& other) noexcept {
  if (this != &other) {
    release();
    StreamHalf::operator=(std::move(other));
  }
  return *this;
}

QuicWriteStream::~QuicWriteStream() { release(); }

void QuicWriteStream::release() {
  if (conn_ && stream_ >= 0) conn_->core().release_write_half(stream_);
  conn_.reset();
  stream_ = -1;
}

// Keeps `conn_` and `stream_`, so `peer_addr` and `close` still work; the destructor will call
// `release_write_half` again for the same stream.
void QuicWriteStream::finish() {
  if (conn_ && stream_ >= 0) conn_->core().release_write_half(stream_);
}

std::expected<std::size_t, IoError> QuicWriteStream::write(std::span<const std::uint8_t> data) {
  if (!conn_) return std::unexpected(released());
  return conn_->core().write(stream_, data, nonblocking, deadline());
}

// Empty data succeeds without touching the connection, even on a released half.
std::expected<void, IoError> QuicWriteStream::write_all(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    auto n = write(data);
    if (!n) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    // No progress without an error would otherwise repeat the same write endlessly.
    if (*n == 0) return std::unexpected(IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data = data.subspan(*n);
  }
  return {};
}

}  // namespace tessa_sync_quic
