// The legacy exchanges with a client of an older protocol generation on a connected TCP stream:
// v1 for versions up to 1005, v2 from 1006 to 1009. Each only goes far enough that the client
// shows its own incompatibility alert. Blocking, on the caller's thread; the stream is borrowed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "sorvik_net/handshake/legacy/error.h"
#include "tessa_identity/app_info.h"

namespace sorvik_net::handshake::legacy {

inline constexpr std::uint16_t kV1UpperBound = 1005;
inline constexpr std::uint16_t kV2First = 1006;
inline constexpr std::uint16_t kV2Last = 1009;
inline constexpr auto kPauseAfterExchange = std::chrono::seconds(3);

// Runs the one exchange the peer's version calls for and reports only through the log; after a
// successful one it sleeps `pause` (3 s) so that the client reads our record before the caller
// closes the stream. Versions from 1010 on are not legacy: nothing is written.
void legacy_handshake(int stream, const tessa_identity::AppInfo& app_info, std::uint16_t peer_protocol_version,
                      std::chrono::milliseconds pause = kPauseAfterExchange);

namespace io {
using Clock = std::chrono::steady_clock;
// The moment by which a whole exchange must be done; none: no limit.
using Deadline = std::optional<Clock::time_point>;

// Writes every byte; interrupted writes are retried. Past the deadline: a TimedOut error.
std::expected<void, Error> write_all(int fd, const void* data, std::size_t size, Deadline deadline = std::nullopt);
// Reads exactly `size` bytes; an early end of stream is "failed to fill whole buffer". Past the
// deadline: a TimedOut error, however steadily the bytes were trickling in.
std::expected<void, Error> read_exact(int fd, void* data, std::size_t size, Deadline deadline = std::nullopt);
}  // namespace io

}  // namespace sorvik_net::handshake::legacy
