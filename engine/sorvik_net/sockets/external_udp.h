// The host-carried kind of the datagram socket: one ExternalSocket whose chunks are the session's
// datagrams. Copies share the socket's channels; options the channels cannot have are logged and
// ignored.
#pragma once

#include "sorvik_net/external_socket.h"
#include "sorvik_net/sockets/connected_socket.h"

namespace sorvik_net::sockets::connected_socket {

// Adapts an ExternalSocket to the ConnectedUdpSocket interface. It keeps no state beside the
// socket, so name, timeout and channels have a single source and can't drift apart from it.
class ExternalUdpSocket final : public ConnectedUdpSocket {
 public:
  // Takes over the handle it is given; a caller that wants to go on using the socket passes a
  // clone.
  explicit ExternalUdpSocket(external_socket::ExternalSocket socket) : socket_(std::move(socket)) {}

  SocketKind kind() const override { return SocketKind::External; }
  std::string name() const override { return socket_.name(); }
  std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> try_clone() const override;
  std::expected<void, IoError> send_data(protocol::Bytes datagram) override;
  std::expected<std::size_t, IoError> recv_data(std::span<std::uint8_t> buffer) override;
  std::expected<std::size_t, IoError> recv_data_non_blocking(std::span<std::uint8_t> buffer) override;
  std::expected<SocketAddress, IoError> local_addr() const override;
  std::expected<SocketAddress, IoError> peer_addr() const override;
  // Asks the socket each time, so it reports what the socket holds rather than a copy made when
  // the timeout was set.
  std::optional<Duration> read_timeout() const override { return socket_.read_timeout(); }
  std::expected<void, IoError> set_read_timeout(std::optional<Duration> timeout) override;
  std::expected<void, IoError> set_nonblocking(bool nonblocking) override;
  std::expected<void, IoError> set_recv_buffer_size(std::size_t size) override;
  std::expected<void, IoError> set_send_buffer_size(std::size_t size) override;
  void update_external_channels(external_socket::ChannelPair channels) override;

  // Returns a separate handle made by clone(), so the caller owns its own and this object's member
  // stays in place.
  external_socket::ExternalSocket external_socket() const { return socket_.clone(); }

 private:
  external_socket::ExternalSocket socket_;
};

}  // namespace sorvik_net::sockets::connected_socket
