// Input: the bytes the client sends, after which its stream ends.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_net/handshake/legacy/listener.h"
#include "sorvik_net/handshake/legacy/v2.h"
#include "tessa_identity/app_info.h"

namespace {

namespace legacy = sorvik_net::handshake::legacy;
using sorvik_fuzz::require;

// Reads what the exchange wrote, so that the writer never waits on a full stream.
std::size_t drain(int fd) {
  std::size_t total = 0;
  std::uint8_t buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) total += static_cast<std::size_t>(n);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  static const auto app = tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "2.1.0", "210").value();
  // One frame is at most 4 + 65,535 bytes; the stream holds a little more than that at once.
  if (size > 70000) return 0;
  int fds[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "a socket pair");
  for (std::size_t pos = 0; pos < size;) {
    const ssize_t n = ::write(fds[1], data + pos, size - pos);
    require(n > 0, "writing the input to the stream");
    pos += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);

  const auto client = legacy::v2::inner_handshake(fds[0], app);
  require(drain(fds[1]) == legacy::v2_frame(legacy::LegacyPeerInfoPacket::from(app)).size(), "our whole record was written first");
  if (client) {
    require(size >= 4 && data[0] < 12, "a record read from a frame on a channel above 11");
    const std::size_t length = data[2] | static_cast<std::size_t>(data[3]) << 8;
    const auto bytes = client->encode();
    require(bytes.size() <= length && std::equal(bytes.begin(), bytes.end(), data + 4), "the record is not its frame's payload");
    const auto event = legacy::event_for(*client);
    require(event.peer_info.peer_id == client->peer_id && event.protocol_incompatible.peer_version == client->protocol_version,
            "the event carries the client's record");
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
