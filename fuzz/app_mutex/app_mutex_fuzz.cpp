// Input: a first byte choosing the receive buffer (1 to 256 bytes) and the reader (bit 0: the
// newcomer's bundle identifier, else a message read as an init message and as a command); the rest
// arrives on the stream, which then ends. Messages are read until the stream has none left.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_app_mutex/server.h"
#include "sorvik_app_mutex/stream.h"

namespace {

namespace server = sorvik_app_mutex::server;
using sorvik_fuzz::require;

// A message read, written again and read back gives the same text.
template <typename T>
void round_trip(const T& message) {
  int fds[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "a socket pair");
  require(server::send_msg(fds[0], message).has_value(), "sending a message");
  std::vector<std::uint8_t> buffer(256);
  const auto got = sorvik_app_mutex::recv_data(fds[1], buffer);
  require(got.has_value(), "reading back a sent message");
  const std::span<const std::uint8_t> bytes(buffer.data(), *got);
  if constexpr (std::is_same_v<T, server::Command>) {
    require(server::command_from(bytes) == message, "a command reads back");
  } else {
    require(server::init_message_from(bytes) == message, "an init message reads back");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  // The stream holds the whole input at once: a socket pair's buffer is well above this.
  if (size == 0 || size > 65536) return 0;
  int fds[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "a socket pair");
  for (std::size_t pos = 1; pos < size;) {
    const ssize_t n = ::write(fds[0], data + pos, size - pos);
    require(n > 0, "writing the input to the stream");
    pos += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);

  const std::size_t buffer_size = static_cast<std::size_t>(data[0] >> 1) * 2 + 2;  // 2..256
  const bool identifiers = (data[0] & 1) != 0;
  std::vector<std::uint8_t> buffer(buffer_size);
  // Each read takes at least one byte, so this ends.
  for (;;) {
    if (identifiers) {
      if (!server::recv_id(fds[1], buffer)) break;
      continue;
    }
    const auto got = sorvik_app_mutex::recv_data(fds[1], buffer);
    if (!got) break;
    require(*got <= buffer.size(), "a message longer than its buffer");
    const std::span<const std::uint8_t> bytes(buffer.data(), *got);
    if (const auto init = server::init_message_from(bytes)) round_trip(*init);
    if (const auto command = server::command_from(bytes)) round_trip(*command);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
