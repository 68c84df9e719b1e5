/*
 * Implements the length-prefixed framing on two loops that carry on after partial transfers until
 * the whole span is done. Sending checks the size, then writes the length byte and the body;
 * receiving reads the length byte, limits it to the buffer and reads that much.
 */
#include "sorvik_app_mutex/stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sorvik_utils/log.h"

namespace sorvik_app_mutex {
namespace {

constexpr std::string_view kStreamTarget = "sorvik_app_mutex::stream";

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would end the process by default.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return std::unexpected(IoError::custom(sorvik_utils::io::ErrorKind::WriteZero, "failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> read_exact(int fd, std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // Zero from recv with a non-empty span means the peer closed its side, so the missing bytes
    // can no longer come.
    if (n == 0) return std::unexpected(IoError::unexpected_eof());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, IoError> send_data(int fd, std::span<const std::uint8_t> bytes) {
  // Checked before the cast below, which would turn 256 into a length byte of 0.
  if (bytes.size() > 255) {
    return std::unexpected(IoError::custom(sorvik_utils::io::ErrorKind::InvalidInput, "message longer than 255 bytes"));
  }
  const std::uint8_t length = static_cast<std::uint8_t>(bytes.size());
  if (auto written = write_all(fd, std::span(&length, 1)); !written) return written;
  return write_all(fd, bytes);
}

std::expected<std::size_t, IoError> recv_data(int fd, std::span<std::uint8_t> buffer) {
  if (auto got = read_exact(fd, buffer.first(1)); !got) return std::unexpected(got.error());
  // Copied out now because the body is read into the same buffer from index 0 and overwrites the
  // length byte.
  std::size_t length = buffer[0];
  if (length > buffer.size()) {
    sorvik_utils::log::error(kStreamTarget, "AppMutex? sent an unexpectedly large msg, ignoring last {} bytes",
                             length - buffer.size());
    length = buffer.size();
  }
  if (length == 0) return 0;
  if (auto got = read_exact(fd, buffer.first(length)); !got) return std::unexpected(got.error());
  return length;
}

}  // namespace sorvik_app_mutex
