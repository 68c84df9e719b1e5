#include "sorvik_net/handshake/legacy/legacy.h"

#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "sorvik_net/handshake/legacy/v1.h"
#include "sorvik_net/handshake/legacy/v2.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::handshake::legacy {
namespace {
constexpr std::string_view kTarget = "sorvik_net::handshake::legacy";
}

namespace io {

std::expected<void, Error> write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io(sorvik_utils::io::IoError::from_errno(errno)));
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, Error> read_exact(int fd, void* data, std::size_t size) {
  auto* at = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, at, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io(sorvik_utils::io::IoError::from_errno(errno)));
    }
    if (n == 0) return std::unexpected(Error::io(sorvik_utils::io::IoError::unexpected_eof()));
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace io

void legacy_handshake(int stream, const tessa_identity::AppInfo& app_info, std::uint16_t peer_protocol_version,
                      std::chrono::milliseconds pause) {
  namespace log = sorvik_utils::log;
  if (peer_protocol_version > kV2Last) {
    log::warn(kTarget, "{} protocol isn't legacy, ignoring legacy handshake request", peer_protocol_version);
    return;
  }
  std::expected<void, Error> done;
  if (peer_protocol_version >= kV2First) {
    log::info(kTarget, "Attempting V2 legacy handshake to trigger alert");
    auto peer = v2::inner_handshake(stream, app_info);
    if (!peer) done = std::unexpected(std::move(peer.error()));
  } else {
    log::info(kTarget, "Attempting V1 legacy handshake to trigger alert");
    done = v1::inner_handshake(stream, app_info);
  }
  if (!done) {
    log::error(kTarget, "Failed to initiate legacy handshake: {}", done.error().debug);
    return;
  }
  std::this_thread::sleep_for(pause);
}

}  // namespace sorvik_net::handshake::legacy
