// The guard's framing on a connected TCP stream: one length byte N, then N bytes of text. Blocking
// calls on a borrowed descriptor; the caller owns and closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "sorvik_utils/io_error.h"

namespace sorvik_app_mutex {

using sorvik_utils::io::IoError;

// Writes the length byte, then the bytes, each completely (interrupted writes are retried).
// Payloads are at most 255 bytes; a longer one is refused as InvalidInput before anything is written.
std::expected<void, IoError> send_data(int fd, std::span<const std::uint8_t> bytes);

// Reads one message into `buffer` (at least one byte) and returns how many bytes it holds. A message
// longer than the buffer is cut to it (logged); its remaining bytes stay unread on the stream. An end
// of stream before the count is "failed to fill whole buffer"; a read time-out on the descriptor
// comes back as WouldBlock/TimedOut.
std::expected<std::size_t, IoError> recv_data(int fd, std::span<std::uint8_t> buffer);

}  // namespace sorvik_app_mutex
