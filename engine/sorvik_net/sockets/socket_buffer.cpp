/*
 * Sets and reads buffer sizes through the socket-level options, turning size_t into the int these
 * options use and failed system calls into IoError values.
 */
#include "sorvik_net/sockets/socket_buffer.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace sorvik_net::sockets::socket_buffer {

namespace {
int option_of(SocketBufferKind kind) { return kind == SocketBufferKind::Send ? SO_SNDBUF : SO_RCVBUF; }
}  // namespace

std::expected<void, io::IoError> set_raw_buffer_size(int fd, int option, std::size_t size) {
  // Checked before the cast, which would otherwise change the value: 2,147,483,648 doesn't fit an
  // int and is refused without a system call.
  if (size > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(io::IoError::custom(io::ErrorKind::InvalidInput, "can't cast size to c_int"));
  }
  const int value = static_cast<int>(size);
  if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) {
    // errno is read straight after the failed call, before another library call can overwrite it.
    return std::unexpected(io::IoError::from_errno(errno));
  }
  return {};
}

std::expected<void, io::IoError> set_buffer_size(int fd, SocketBufferKind kind, std::size_t size) {
  return set_raw_buffer_size(fd, option_of(kind), size);
}

std::expected<std::size_t, io::IoError> buffer_size(int fd, SocketBufferKind kind) {
  int value = 0;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option_of(kind), &value, &len) != 0) {
    return std::unexpected(io::IoError::from_errno(errno));
  }
  return static_cast<std::size_t>(value);
}

}  // namespace sorvik_net::sockets::socket_buffer
