/*
 * Checks the parts below the guard without running one: message texts and their decoding, error
 * texts, framing over a socket pair, and the lookup of a peer's uid. The lookup is tried on a
 * literal table first and then on a live loopback connection.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "sorvik_app_mutex/peer_owner.h"
#include "sorvik_app_mutex/server.h"
#include "sorvik_app_mutex/tests/bytes_of.h"

namespace sorvik_app_mutex {
namespace {

using test::bytes_of;

TEST(Messages, TextsAreTheVariantNames) {
  EXPECT_EQ(server::to_data(server::InitMessage::Id), "Id");
  EXPECT_EQ(server::to_data(server::InitMessage::Welcome), "Welcome");
  EXPECT_EQ(server::to_data(server::Command::Continue), "Continue");
  EXPECT_EQ(server::to_data(server::Command::ShutDown), "ShutDown");
  EXPECT_EQ(server::to_data(server::Command::WakeUp), "WakeUp");
}

TEST(Messages, DecodingOnTheKnockingSide) {
  EXPECT_EQ(server::init_message_from(bytes_of("Welcome")), server::InitMessage::Welcome);
  EXPECT_EQ(server::init_message_from(bytes_of("Id")), server::InitMessage::Id);
  EXPECT_EQ(server::command_from(bytes_of("WakeUp")), server::Command::WakeUp);
  EXPECT_EQ(server::command_from(bytes_of("ShutDown")), server::Command::ShutDown);

  // Decoding is case-sensitive, and the rejected text comes back unchanged with the UTF-8 flag
  // unset.
  const auto wrong_case = server::command_from(bytes_of("shutdown"));
  ASSERT_FALSE(wrong_case.has_value());
  EXPECT_EQ(wrong_case.error(), (server::DecodeError{"shutdown", false}));
  // A command is no init message.
  EXPECT_FALSE(server::init_message_from(bytes_of("Continue")).has_value());

  // FF can never occur in UTF-8. The error carries the text with that byte replaced by U+FFFD,
  // whose encoding is EF BF BD.
  const std::uint8_t bad[] = {'I', 0xff};
  const auto invalid = server::init_message_from(bad);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), (server::DecodeError{"I\xEF\xBF\xBD", true}));
}

TEST(Messages, ErrorTexts) {
  EXPECT_EQ((server::Error{server::InstanceAlreadyRunning{{"a", "b"}}}).to_string(),
            "there's already a sorvik server running: [\"a\", \"b\"]");
  EXPECT_EQ((server::Error{server::Io{IoError::from_errno(EACCES)}}).to_string(),
            "io error: Permission denied (os error 13)");
}

// One socket pair serves all the steps, so each must leave the stream empty for the next; a
// leftover byte would be read as the following message's length.
TEST(Framing, LengthByteThenTextAndCutsWhatDoesNotFit) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(send_data(pair[0], bytes_of("Continue")).has_value());
  // 9 bytes are the length byte, 8, and the eight letters of "Continue".
  std::array<std::uint8_t, 9> raw{};
  ASSERT_EQ(::recv(pair[1], raw.data(), raw.size(), MSG_WAITALL), 9);
  EXPECT_EQ(raw[0], 8);

  // A 6-byte message into a 4-byte buffer: 4 bytes taken, 2 left on the stream.
  ASSERT_TRUE(send_data(pair[0], bytes_of("abcdef")).has_value());
  std::array<std::uint8_t, 4> small{};
  EXPECT_EQ(recv_data(pair[1], small), 4u);
  EXPECT_EQ(std::string(small.begin(), small.end()), "abcd");
  std::array<std::uint8_t, 2> rest{};
  ASSERT_EQ(::recv(pair[1], rest.data(), rest.size(), MSG_WAITALL), 2);
  EXPECT_EQ(std::string(rest.begin(), rest.end()), "ef");

  // An empty message is a single zero byte on the wire and reads back as a length of 0, not as an
  // error.
  ASSERT_TRUE(send_data(pair[0], {}).has_value());
  EXPECT_EQ(recv_data(pair[1], small), 0u);

  // One byte over the limit. The refusal comes before any write, so the stream is still empty for
  // the last step.
  const std::vector<std::uint8_t> too_long(256, 'x');
  EXPECT_FALSE(send_data(pair[0], too_long).has_value());

  // A length byte promising more than arrives.
  const std::uint8_t short_message[] = {5, 'a', 'b'};
  ASSERT_EQ(::send(pair[0], short_message, sizeof short_message, 0), 3);
  ::close(pair[0]);
  // The promised 5 is first cut to the buffer's 4, then only 2 bytes arrive before the close, so
  // the read fails with an end of stream.
  auto eof = recv_data(pair[1], small);
  ASSERT_FALSE(eof.has_value());
  EXPECT_EQ(eof.error().message, "failed to fill whole buffer");
  ::close(pair[1]);
}

// Takes the port in host order and stores both fields in network order, as the socket calls and
// the lookup expect.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Row 0 is the listener, with no remote end. Rows 1 and 2 are the two ends of one connection, the
// guard's with uid 0 and the client's with uid 1000, so getting 1000 proves that the client's row
// was picked.
TEST(PeerOwner, FindsTheRowOfThePeersSocket) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:AD6D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
      "   1: 0100007F:AD6D 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n"
      "   2: 0100007F:C350 0100007F:AD6D 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0\n";
  const sockaddr_in guard = loopback(0xAD6D);
  const sockaddr_in client = loopback(0xC350);
  EXPECT_EQ(peer_owner::find_owner(table, client, guard), 1000u);
  // A port one higher than the client's matches no row, and the empty table below has no rows at
  // all; both give no uid.
  EXPECT_EQ(peer_owner::find_owner(table, loopback(0xC351), guard), std::nullopt);
  EXPECT_EQ(peer_owner::find_owner("", client, guard), std::nullopt);
}

TEST(PeerOwner, ALiveLoopbackConnectionBelongsToUs) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The kernel completes a connection into this backlog before accept is called, so one thread can
  // play both sides.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  sockaddr_in peer{};
  len = sizeof peer;
  const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_GE(accepted, 0);
  // Both ends belong to this process, so the uid found in the system's real table must be our own
  // effective one.
  EXPECT_EQ(peer_owner::owner_of(peer, address), ::geteuid());
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace sorvik_app_mutex
