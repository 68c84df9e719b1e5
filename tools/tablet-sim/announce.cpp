/*
 * Plays a tablet that speaks a neighbouring protocol version and reports whether the server turns
 * it away. It connects to the first server that answers, writes one peer information message
 * itself instead of running the handshake runtime, then reads until the stream fails or time runs
 * out. A failed read is the good outcome here and gives 0, while a server that stays on the line
 * gives 1.
 */
#include "announce.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "sorvik_net/handshake/protocol.h"
#include "sorvik_net/protocol/message_codec.h"

namespace tablet_sim {

namespace {

using namespace std::chrono_literals;
namespace protocol = sorvik_net::handshake::protocol;

}  // namespace

int announce_protocol_version(const RunOptions& options, const std::shared_ptr<tessa_key_store::TessaKeyStorage>& keys,
                              const tessa_identity::AppInfo& app) {
  const std::uint16_t version = options.announce == Announce::Older ? protocol::kProtocolVersion - 1
                                                                     : protocol::kProtocolVersion + 1;
  // The state tree is null because connect_quic does not read it.
  auto connection = first_answering(options.servers, [&](const tessa_sync_quic::SocketAddress& server) {
    return connect_quic({server, options.source, keys, nullptr, options.protocols});
  });
  if (!connection) return fail("no server could be reached");
  auto stream = connection->split_next_streams(10s);
  if (!stream) return fail("no stream: " + stream.error().to_string());
  auto& [writer, reader] = *stream;
  writer.nonblocking = false;
  writer.timeout = 10s;
  reader.nonblocking = false;
  // Kept short so that the loop below gets back to its deadline about once a second while the
  // server is silent.
  reader.timeout = 1s;

  auto message = protocol::peer_info_message(protocol::PeerInfoPacket::from_app_info(app, version, keys->our_peer_id()));
  if (!message) return fail("no peer information: " + message.error().debug());
  sorvik_net::protocol::Bytes bytes;
  sorvik_net::protocol::write_into(*message, bytes);
  if (auto sent = writer.write_all(bytes); !sent) return fail("cannot send the peer information: " + sent.error().to_string());
  std::printf("announced protocol version: %u\n", version);
  std::fflush(stdout);

  // The server's own peer information may come first; then it gives the handshake up.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  std::array<std::uint8_t, 4096> buffer{};
  while (std::chrono::steady_clock::now() < give_up) {
    auto got = reader.read(buffer);
    // Data that arrives is dropped and a timeout means only silence; another read error counts as
    // the refusal.
    if (got) continue;
    if (got.error().kind == tessa_sync_quic::IoErrorKind::TimedOut) continue;
    std::printf("refused: %s\n", got.error().to_string().c_str());
    std::fflush(stdout);
    return 0;
  }
  return fail("the server kept the handshake open");
}

}  // namespace tablet_sim
