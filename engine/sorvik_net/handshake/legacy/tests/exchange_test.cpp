// The exchanges on a connected stream pair: what each writes, what it reads, and when it fails.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sorvik_net/handshake/legacy/legacy.h"
#include "sorvik_net/handshake/legacy/v1.h"
#include "sorvik_net/handshake/legacy/v2.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::handshake::legacy {
namespace {

using namespace std::chrono_literals;

// Dereferenced unchecked, so the fixed bundle id must be one that from_bundle_id_str accepts.
tessa_identity::AppInfo drennor() {
  return *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "2.1.0", "210");
}

// Two joined Unix stream sockets stand in for the TCP connection. The kernel buffers what is sent,
// so one thread can play both ends in turn.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int server() const { return fds[0]; }
  int client() const { return fds[1]; }
  // Leaves -1 behind, so the destructor does not close the same descriptor twice.
  void close_client() { ::close(std::exchange(fds[1], -1)); }
  int fds[2] = {-1, -1};
};

std::vector<std::uint8_t> read_available(int fd, std::chrono::milliseconds wait) {
  std::vector<std::uint8_t> out;
  pollfd p{fd, POLLIN, 0};
  // The wait starts anew before each chunk, so it bounds the silence and not the total. End of
  // stream also wakes poll, and recv's 0 then ends the loop.
  while (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// What a v2 client of version 1007 answers.
std::vector<std::uint8_t> client_reply(std::uint8_t channel, std::size_t extra = 0) {
  LegacyPeerInfoPacket client;
  client.protocol_version = 1007;
  client.app_info = {"com.tessaron.TessaronIPad", "1.9", "190"};
  client.hostname = "iPad";
  client.os_info = {"iOS", "15.0"};
  client.interface_type = AdapterType::WiFi;
  client.peer_id = PeerId::new_v4();
  auto frame = v2_frame(client);
  // Byte 0 is the channel; bytes 2 and 3 hold the payload length, low byte first, not counting the
  // 4-byte header.
  frame[0] = channel;
  frame.insert(frame.end(), extra, 0xee);
  // Measured after the padding so that the header covers it: 9 extra bytes on a 60-byte payload
  // give 69, stored as 0x45 and 0x00.
  const std::size_t payload = frame.size() - 4;
  frame[2] = static_cast<std::uint8_t>(payload);
  frame[3] = static_cast<std::uint8_t>(payload >> 8);
  return frame;
}

TEST(LegacyHandshake, TheGenerationFollowsThePeersVersion) {
  struct Case {
    std::uint16_t version;
    int generation;  // 0: nothing written
  };
  // 1005/1006 and 1009/1010 lie on either side of the two limits in legacy_handshake.
  for (const Case& c : {Case{0, 1}, Case{1005, 1}, Case{1006, 2}, Case{1009, 2}, Case{1010, 0}, Case{1021, 0}}) {
    SCOPED_TRACE(c.version);
    sorvik_utils::log::ScopedCapture capture;
    Pair pair;
    if (c.generation == 2) {
      // Queued beforehand, because the exchange runs on this same thread and nobody could answer
      // while it reads.
      const auto reply = client_reply(0);
      ASSERT_EQ(::send(pair.client(), reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    } else if (c.generation == 1) {
      // The v1 exchange reads nothing, whatever the client sends.
      ASSERT_EQ(::send(pair.client(), "xyz", 3, 0), 3);
    }
    legacy_handshake(pair.server(), drennor(), c.version, 0ms);
    ::shutdown(pair.server(), SHUT_WR);
    // After the shutdown the read ends at end of stream instead of waiting out the 500 ms.
    const auto written = read_available(pair.client(), 500ms);
    switch (c.generation) {
      case 0:
        EXPECT_TRUE(written.empty());
        EXPECT_EQ(capture.count(fmt::format("{} protocol isn't legacy, ignoring legacy handshake request", c.version)), 1u);
        break;
      case 1:
        ASSERT_GE(written.size(), 4u);
        EXPECT_EQ(written[1], 0);
        // The length is read low byte first: 0x2c and 0x01 would mean 300, so 304 bytes with the
        // header.
        EXPECT_EQ(written.size(), 4u + (written[2] | (written[3] << 8)));
        EXPECT_EQ(capture.count("Attempting V1 legacy handshake to trigger alert"), 1u);
        EXPECT_EQ(read_available(pair.server(), 0ms).size(), 3u) << "the client's bytes stay unread";
        break;
      case 2:
        ASSERT_GE(written.size(), 6u);
        EXPECT_EQ(written[1], 1);
        // The payload opens with our own version, 1021, which travels as 0xfd 0x03.
        EXPECT_EQ(written[4] | (written[5] << 8), 1021);
        EXPECT_EQ(capture.count("Attempting V2 legacy handshake to trigger alert"), 1u);
        break;
    }
  }
}

TEST(V2Exchange, WhatTheClientsReplyMayBe) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> reply;
    std::optional<std::string> error;
  };
  // The last three replies stop at different places: a zero length passes the framing and fails in
  // decoding, a length of 10 with 2 bytes sent fails in the payload, and no bytes at all fail in
  // the header.
  const Case cases[] = {
      {"channel 11 is read on", client_reply(11), std::nullopt},
      {"a longer payload than the record", client_reply(0, 9), std::nullopt},
      {"channel 12", client_reply(12), "Unsupported channel value: 12"},
      {"an empty payload", {0, 1, 0, 0}, "io error: unexpected end of file"},
      {"a short payload", {0, 1, 10, 0, 1, 2}, "failed to fill whole buffer"},
      {"nothing", {}, "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    // Shutting down the sending side afterwards makes a short reply an end of stream, not an
    // endless wait for the rest.
    if (!c.reply.empty()) ::send(pair.client(), c.reply.data(), c.reply.size(), 0);
    ::shutdown(pair.client(), SHUT_WR);
    const auto peer = v2::inner_handshake(pair.server(), drennor());
    if (!c.error) {
      ASSERT_TRUE(peer.has_value()) << peer.error().display;
      EXPECT_EQ(peer->protocol_version, 1007);
      EXPECT_EQ(peer->hostname, "iPad");
    } else {
      ASSERT_FALSE(peer.has_value());
      EXPECT_EQ(peer.error().display, *c.error);
    }
  }
}

TEST(LegacyHandshake, AFailedExchangeIsLoggedAndNotPausedAfter) {
  sorvik_utils::log::ScopedCapture capture;
  Pair pair;
  pair.close_client();
  // With the client gone the exchange fails. The hour's pause would hang the test if a failure did
  // not return before the sleep.
  legacy_handshake(pair.server(), drennor(), 1008, std::chrono::hours(1));
  bool logged = false;
  // Only the start is compared: "Io(" comes from Error::io's debug form, and the detail after it
  // is left open.
  for (const auto& record : capture.records()) logged |= record.message.starts_with("Failed to initiate legacy handshake: Io(");
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace sorvik_net::handshake::legacy
