#include "sorvik_net/sockets/connected_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>

#include "sorvik_net/sockets/socket_buffer.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::sockets::connected_socket {

namespace {
constexpr std::string_view kTarget = "sorvik_net::sockets::connected_socket";
using socket_buffer::SocketBufferKind;

// Milliseconds left until the deadline, for poll(); -1 waits without limit.
int poll_ms(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}
}  // namespace

std::string SocketAddress::to_string() const {
  char host[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  return "unknown";
}

std::string address_result_debug(const std::expected<SocketAddress, IoError>& a) {
  return a ? fmt::format("Ok({})", a->to_string()) : fmt::format("Err({})", a.error().debug());
}

std::expected<std::size_t, IoError> ConnectedUdpSocket::recv_data_non_blocking(std::span<std::uint8_t>) {
  return std::unexpected(IoError::custom(io::ErrorKind::Unsupported, "not implemented: Not supported"));
}

std::string ConnectedUdpSocket::debug() const {
  return fmt::format("ConnectedSocket{}(Local: {}, Peer: {})", name(), address_result_debug(local_addr()), address_result_debug(peer_addr()));
}

std::unique_ptr<UdpSocket> UdpSocket::wrap(int fd) {
  std::unique_ptr<UdpSocket> socket(new UdpSocket(fd));
  if (auto r = socket_buffer::set_buffer_size(fd, SocketBufferKind::Receive, kSocketBufferSize); !r) {
    sorvik_utils::log::error(kTarget, "Failed to set receive buffer of UDP socket: {}", r.error().debug());
  }
  if (auto r = socket_buffer::set_buffer_size(fd, SocketBufferKind::Send, kSocketBufferSize); !r) {
    sorvik_utils::log::error(kTarget, "Failed to set send buffer of UDP socket: {}", r.error().debug());
  }
  return socket;
}

UdpSocket::~UdpSocket() { ::close(fd_); }

std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> UdpSocket::try_clone() const {
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(IoError::from_errno(errno));
  auto socket = wrap(copy);
  socket->nonblocking_ = nonblocking_;
  socket->read_timeout_ = read_timeout_;
  return std::unique_ptr<ConnectedUdpSocket>(std::move(socket));
}

std::expected<void, IoError> UdpSocket::send_data(protocol::Bytes datagram) {
  const auto deadline = std::chrono::steady_clock::now() + kSendRoomWait;
  for (;;) {
    const ssize_t n = ::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return {};
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return std::unexpected(IoError::from_errno(err));
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(IoError::from_errno(err));
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, poll_ms(deadline)) < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

std::expected<std::size_t, IoError> UdpSocket::recv_data(std::span<std::uint8_t> buffer) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (!nonblocking_ && read_timeout_) deadline = std::chrono::steady_clock::now() + *read_timeout_;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return std::unexpected(IoError::from_errno(err));
    if (nonblocking_) return std::unexpected(IoError::from_errno(err));
    const int wait = poll_ms(deadline);
    if (deadline && wait == 0) {
      return std::unexpected(IoError{io::ErrorKind::TimedOut, EAGAIN, "Resource temporarily unavailable"});
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

std::expected<SocketAddress, IoError> UdpSocket::local_addr() const {
  SocketAddress a;
  a.len = sizeof a.storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a.storage), &a.len) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return a;
}

std::expected<SocketAddress, IoError> UdpSocket::peer_addr() const {
  SocketAddress a;
  a.len = sizeof a.storage;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a.storage), &a.len) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return a;
}

std::expected<void, IoError> UdpSocket::set_read_timeout(std::optional<Duration> timeout) {
  if (timeout && *timeout <= Duration::zero()) {
    return std::unexpected(IoError::custom(io::ErrorKind::InvalidInput, "cannot set a 0 duration timeout"));
  }
  read_timeout_ = timeout;
  return {};
}

std::expected<void, IoError> UdpSocket::set_nonblocking(bool nonblocking) {
  nonblocking_ = nonblocking;
  return {};
}

std::expected<void, IoError> UdpSocket::set_recv_buffer_size(std::size_t size) {
  return socket_buffer::set_buffer_size(fd_, SocketBufferKind::Receive, size);
}

std::expected<void, IoError> UdpSocket::set_send_buffer_size(std::size_t size) {
  return socket_buffer::set_buffer_size(fd_, SocketBufferKind::Send, size);
}

std::optional<std::size_t> UdpSocket::recv_buffer_size() const {
  auto r = socket_buffer::buffer_size(fd_, SocketBufferKind::Receive);
  return r ? std::optional(*r) : std::nullopt;
}

std::optional<std::size_t> UdpSocket::send_buffer_size() const {
  auto r = socket_buffer::buffer_size(fd_, SocketBufferKind::Send);
  return r ? std::optional(*r) : std::nullopt;
}

std::expected<std::pair<std::unique_ptr<UdpSocket>, std::unique_ptr<UdpSocket>>, IoError> loopback_pair() {
  int fds[2] = {-1, -1};
  sockaddr_in addrs[2] = {};
  auto fail = [&](int err) {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  };
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fds[i] < 0) return fail(errno);
    addrs[i].sin_family = AF_INET;
    addrs[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fds[i], reinterpret_cast<sockaddr*>(&addrs[i]), sizeof addrs[i]) != 0) return fail(errno);
    socklen_t len = sizeof addrs[i];
    if (::getsockname(fds[i], reinterpret_cast<sockaddr*>(&addrs[i]), &len) != 0) return fail(errno);
  }
  for (int i = 0; i < 2; ++i) {
    if (::connect(fds[i], reinterpret_cast<sockaddr*>(&addrs[1 - i]), sizeof addrs[1 - i]) != 0) return fail(errno);
  }
  return std::pair{UdpSocket::wrap(fds[0]), UdpSocket::wrap(fds[1])};
}

}  // namespace sorvik_net::sockets::connected_socket
