/*
 * Takes a connected stream through the one old-style exchange its peer's version calls for, and
 * logs a failure. The byte helpers loop until the full count has moved, waiting for readiness
 * first when there is a deadline. That deadline is an absolute moment, so passing the same one to
 * each call bounds the exchange as a whole.
 */
#include "sorvik_net/handshake/legacy/legacy.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "sorvik_net/handshake/legacy/v1.h"
#include "sorvik_net/handshake/legacy/v2.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::handshake::legacy {
namespace {
constexpr std::string_view kTarget = "sorvik_net::handshake::legacy";
}

namespace io {
namespace {

// Waits until the descriptor is ready for `events` or the deadline passes.
std::expected<void, Error> wait_until_ready(int fd, short events, const Deadline& deadline) {
  // With no deadline the waiting is left to the blocking send or recv that follows.
  if (!deadline) return {};
  for (;;) {
    // Rounded up: 0.4 ms left becomes a 1 ms poll, where rounding down would give 0 and end the
    // wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, events, 0};
    // The 60 s cap keeps the cast within int; a longer wait goes round the loop and measures the
    // remainder again.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (polled > 0) return {};
    if (polled < 0 && errno != EINTR) return std::unexpected(Error::io(sorvik_utils::io::IoError::from_errno(errno)));
  }
  return std::unexpected(
      Error::io(sorvik_utils::io::IoError::custom(sorvik_utils::io::ErrorKind::TimedOut, "the exchange ran past its deadline")));
}

}  // namespace

std::expected<void, Error> write_all(int fd, const void* data, std::size_t size, Deadline deadline) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  // A blocking send could wait for buffer space past the deadline, so with one set it must not
  // block. MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE.
  const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
  while (size > 0) {
    if (auto ready = wait_until_ready(fd, POLLOUT, deadline); !ready) return ready;
    const ssize_t n = ::send(fd, at, size, flags);
    if (n < 0) {
      // EAGAIN under a deadline means the readiness was gone by the time of the call, so the wait
      // starts again; without one it is returned as an error.
      if (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      return std::unexpected(Error::io(sorvik_utils::io::IoError::from_errno(errno)));
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, Error> read_exact(int fd, void* data, std::size_t size, Deadline deadline) {
  auto* at = static_cast<std::uint8_t*>(data);
  const int flags = deadline ? MSG_DONTWAIT : 0;
  while (size > 0) {
    if (auto ready = wait_until_ready(fd, POLLIN, deadline); !ready) return ready;
    const ssize_t n = ::recv(fd, at, size, flags);
    if (n < 0) {
      if (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
      return std::unexpected(Error::io(sorvik_utils::io::IoError::from_errno(errno)));
    }
    // `size` is above 0 here, so 0 from recv means end of stream, and looping on would never
    // finish.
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
