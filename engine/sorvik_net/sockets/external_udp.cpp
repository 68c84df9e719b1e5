/*
 * Carries a session's datagrams over one ExternalSocket by forwarding each send and receive to it.
 * Settings fall into three groups: the read timeout is passed on to the socket, non-blocking mode
 * and buffer sizes report success after a debug line, and the address queries fail with
 * Unsupported. Callers therefore can't tell from the result that a buffer size had no effect.
 */
#include "sorvik_net/sockets/external_udp.h"

#include "sorvik_utils/log.h"

namespace sorvik_net::sockets::connected_socket {

namespace {
constexpr std::string_view kTarget = "sorvik_net::sockets::connected_socket";
namespace log = sorvik_utils::log;

// `option` completes the setter's name in the line and `buffer` is the word for the reader, which
// is why receiving passes both "recv" and "receive".
void log_ignored_buffer_size(std::string_view option, std::string_view buffer, std::size_t size) {
  log::debug(kTarget,
             "/ext: ConnectedUdpSocket::External set_{}_buffer_size not supported. Ignoring request to set {} buffer "
             "size to `{}`",
             option, buffer, size);
}
}  // namespace

std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> ExternalUdpSocket::try_clone() const {
  return std::unique_ptr<ConnectedUdpSocket>(new ExternalUdpSocket(socket_.clone()));
}

std::expected<void, IoError> ExternalUdpSocket::send_data(protocol::Bytes datagram) { return socket_.send(datagram); }

std::expected<std::size_t, IoError> ExternalUdpSocket::recv_data(std::span<std::uint8_t> buffer) {
  auto got = socket_.recv(buffer);
  // Only the blocking read logs its failure; the error still goes back to the caller unchanged.
  // The non-blocking read returns its errors without a line.
  if (!got) log::warn(kTarget, "[{}] Datagram: {}", socket_.name(), got.error().to_string());
  return got;
}

std::expected<std::size_t, IoError> ExternalUdpSocket::recv_data_non_blocking(std::span<std::uint8_t> buffer) {
  return socket_.recv_non_blocking(buffer);
}

std::expected<SocketAddress, IoError> ExternalUdpSocket::local_addr() const {
  return std::unexpected(
      IoError::custom(io::ErrorKind::Unsupported, "External socket (Apple layer) local address not yet supported"));
}

std::expected<SocketAddress, IoError> ExternalUdpSocket::peer_addr() const {
  return std::unexpected(
      IoError::custom(io::ErrorKind::Unsupported, "External socket (Apple layer) peer address not yet supported"));
}

std::expected<void, IoError> ExternalUdpSocket::set_read_timeout(std::optional<Duration> timeout) {
  socket_.set_read_timeout(timeout);
  return {};
}

// Leaves recv_data as it was. A caller that must not wait uses recv_data_non_blocking instead of
// relying on this mode.
std::expected<void, IoError> ExternalUdpSocket::set_nonblocking(bool nonblocking) {
  log::debug(kTarget,
             "/ext: ConnectedUdpSocket::External set_nonblocking not supported. Ignoring request to set non-blocking "
             "mode to `{}`",
             nonblocking);
  return {};
}

std::expected<void, IoError> ExternalUdpSocket::set_recv_buffer_size(std::size_t size) {
  log_ignored_buffer_size("recv", "receive", size);
  return {};
}

std::expected<void, IoError> ExternalUdpSocket::set_send_buffer_size(std::size_t size) {
  log_ignored_buffer_size("send", "send", size);
  return {};
}

// Takes the pair by value and moves it on, so this object keeps its socket and only the channels
// under it are replaced.
void ExternalUdpSocket::update_external_channels(external_socket::ChannelPair channels) {
  socket_.update_channels(std::move(channels));
}

}  // namespace sorvik_net::sockets::connected_socket
