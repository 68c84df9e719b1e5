/*
 * Implements the connection handle and the container that keeps its core and optional endpoint
 * alive. The handle forwards its calls to the core and wraps new streams in pairs, and the
 * container closes everything when its last shared owner goes.
 */
#include "tessa_sync_quic/connection.h"

#include "tessa_sync_quic/internal/connection_core.h"
#include "tessa_sync_quic/internal/endpoint.h"

#include <fmt/format.h>

namespace tessa_sync_quic {

QuicConnectionContainer::QuicConnectionContainer(std::shared_ptr<internal::ConnectionCore> core, std::shared_ptr<internal::Endpoint> endpoint)
    : core_(std::move(core)), endpoint_(std::move(endpoint)) {}

QuicConnectionContainer::~QuicConnectionContainer() {
  // The core must not be null; the endpoint may be, and then only the connection is closed.
  core_->close(0, "");
  // An owned endpoint sends the close on its way out.
  if (endpoint_) endpoint_->shutdown(0, "");
}

QuicConnection::QuicConnection(std::shared_ptr<QuicConnectionContainer> conn, SocketAddress local_addr,
                               tessa_sysinfo::network::AdapterType adapter_type, std::string protocol)
    : conn_(std::move(conn)), local_addr_(local_addr), adapter_type_(adapter_type), protocol_(std::move(protocol)) {}

SocketAddress QuicConnection::remote_addr() const {
  socklen_t len = 0;
  // The call fills len, so it needs its own statement before len is passed on.
  const auto address = conn_->core().remote_addr(&len);
  return SocketAddress::from(address, len);
}

StreamPair QuicConnection::make_pair(std::int64_t stream) const {
  // Both halves carry the same stream number and container; only the reading half is given the
  // adapter type.
  return StreamPair{QuicWriteStream(conn_, stream, local_addr_), QuicReadStream(conn_, stream, local_addr_, adapter_type_)};
}

namespace {
internal::Deadline deadline_after(std::optional<QuicConnection::Duration> limit) {
  // No limit means no deadline. A limit of 500 ms ends 500 ms after this call, and a limit of zero
  // is due at once.
  if (!limit) return std::nullopt;
  return internal::Clock::now() + *limit;
}
}  // namespace

std::expected<StreamPair, Error> QuicConnection::split_open_stream(std::optional<Duration> limit) const {
  auto stream = conn_->core().open_bidi_stream(deadline_after(limit));
  if (!stream) return std::unexpected(Error::connection(stream.error()));
  return make_pair(*stream);
}

std::expected<StreamPair, Error> QuicConnection::split_next_streams(std::optional<Duration> limit) const {
  auto stream = conn_->core().accept_bidi_stream(deadline_after(limit));
  if (!stream) return std::unexpected(Error::connection(stream.error()));
  return make_pair(*stream);
}

void QuicConnection::close(std::uint32_t code, std::span<const std::uint8_t> reason) const {
  // The reason is copied by length, so zero bytes within it are kept.
  conn_->core().close(code, std::string(reason.begin(), reason.end()));
}

void QuicConnection::close(std::uint32_t code, std::string_view reason) const { conn_->core().close(code, std::string(reason)); }

std::optional<ConnectionError> QuicConnection::close_reason() const { return conn_->core().close_reason(); }

std::string QuicConnection::debug_string() const {
  // Doubled braces print as single ones; the runtime and conn parts are fixed text.
  return fmt::format("QuicConnection {{ runtime: \"QUIC endpoint thread\", conn: \"QuicConnectionContainer\", local_addr: {}, adapter_type: {} }}",
                     local_addr_.to_string(), tessa_sysinfo::network::to_string(adapter_type_));
}

}  // namespace tessa_sync_quic
