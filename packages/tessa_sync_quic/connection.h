// `QuicConnection`: an accepted (or client) QUIC connection handed to thread-based code, and the
// blocking operations that open or accept one bidirectional stream and split it into a write half
// and a read half. All waits are ordinary blocking calls for threads other than the endpoint's;
// each ends when the connection closes (either side, the endpoint stopping, the idle time-out) or
// at the optional time limit, and a close from another thread ends a split that waits.
#pragma once

#include "tessa_sync_quic/error.h"
#include "tessa_sync_quic/socket_address.h"
#include "tessa_sync_quic/stream.h"
#include "tessa_sysinfo/network.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tessa_sync_quic {

namespace internal {
class ConnectionCore;
class Endpoint;
}  // namespace internal

// The QUIC connection shared by a `QuicConnection` and every stream half split from it; the
// connection stays open while any of them holds it. It either stands alone (connections the
// listener accepts) or owns the endpoint it came through (client connections), which then stops
// with it. Dropping the last holder closes the connection with code 0 and an empty reason.
class QuicConnectionContainer {
 public:
  explicit QuicConnectionContainer(std::shared_ptr<internal::ConnectionCore> core, std::shared_ptr<internal::Endpoint> endpoint = nullptr);
  ~QuicConnectionContainer();
  QuicConnectionContainer(const QuicConnectionContainer&) = delete;
  QuicConnectionContainer& operator=(const QuicConnectionContainer&) = delete;

  internal::ConnectionCore& core() const { return *core_; }
  bool owns_endpoint() const { return endpoint_ != nullptr; }

 private:
  std::shared_ptr<internal::ConnectionCore> core_;
  std::shared_ptr<internal::Endpoint> endpoint_;
};

using StreamPair = std::pair<QuicWriteStream, QuicReadStream>;

class QuicConnection {
 public:
  using Duration = std::chrono::steady_clock::duration;

  QuicConnection(std::shared_ptr<QuicConnectionContainer> conn, SocketAddress local_addr, tessa_sysinfo::network::AdapterType adapter_type,
                 std::string protocol);

  // The peer's current address (it changes when the peer migrates).
  SocketAddress remote_addr() const;
  // Opens a bidirectional stream (waiting for the peer's stream limit). QuicConnectionError on
  // a connection error, or TimedOut after `limit`.
  std::expected<StreamPair, Error> split_open_stream(std::optional<Duration> limit = std::nullopt) const;
  // Waits for the peer's next bidirectional stream; errors as `split_open_stream`.
  std::expected<StreamPair, Error> split_next_streams(std::optional<Duration> limit = std::nullopt) const;
  // Closes the whole connection with an application close; does not wait for the peer.
  void close(std::uint32_t code, std::span<const std::uint8_t> reason) const;
  void close(std::uint32_t code, std::string_view reason) const;
  // Why it closed, once it has.
  std::optional<ConnectionError> close_reason() const;

  const std::string& protocol() const { return protocol_; }
  const SocketAddress& local_addr() const { return local_addr_; }
  tessa_sysinfo::network::AdapterType adapter_type() const { return adapter_type_; }
  const std::shared_ptr<QuicConnectionContainer>& container() const { return conn_; }

  // QuicConnection { runtime: "QUIC endpoint thread", conn: "QuicConnectionContainer", local_addr: .., adapter_type: .. }
  std::string debug_string() const;

 private:
  StreamPair make_pair(std::int64_t stream) const;

  std::shared_ptr<QuicConnectionContainer> conn_;
  SocketAddress local_addr_;
  tessa_sysinfo::network::AdapterType adapter_type_;
  std::string protocol_;
};

}  // namespace tessa_sync_quic
