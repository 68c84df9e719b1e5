// Two datagram runtimes over sealed sockets on loopback, set up as the handshake does it: enable
// sealing, swap the key lists as JSON text, install the peer's list.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sorvik_net/runtime/datagram/runtime.h"
#include "sorvik_net/sockets/encrypted_udp.h"
#include "sorvik_utils/log.h"
#include "support/runtime_helpers.h"
#include "support/test_sockets.h"

namespace sorvik_net::runtime::datagram {
namespace {

using namespace std::chrono_literals;
using connectivity::ResolvedAdapterType;
using protocol::Bytes;
using protocol::Channel;
using protocol::ServiceMessage;
using testing::pattern;
using testing::receive;
namespace eu = sockets::encrypted_udp;

using testing::kFast;

// Two running ends of a sealed link, a as server and b as client, with a recording tap on a's side
// only. The tap's hook keeps a pointer to this object, so it must stay in place while a runs.
// Tests send through the runtimes, and may also put raw bytes on a's socket to reach b without
// passing a's sealing.
struct SealedRuntimes {
  std::optional<DatagramRuntime> a, b;
  // Every sealed datagram that a sent, as it went on the wire.
  std::shared_ptr<testing::DropPlan> tap = std::make_shared<testing::DropPlan>();
  // Written by the tap's hook while the plan's mutex is held, so tests must read it through
  // sent_so_far.
  std::vector<Bytes> sent_by_a;
  int raw_a_fd = -1;  // a descriptor on a's socket, to inject datagrams towards b

  explicit SealedRuntimes(eu::SealingOptions sealing = {}, DatagramRuntimeOptions options = kFast) {
    auto sockets = sockets::connected_socket::loopback_pair();
    EXPECT_TRUE(sockets);
    auto& [sa, sb] = *sockets;
    // Duplicated before the socket is moved away. The copy has its own lifetime and is closed
    // separately in the destructor.
    raw_a_fd = ::dup(sa->fd());
    tap->drop_if = [this](const Bytes& d) {
      sent_by_a.push_back(d);  // under the plan's mutex
      // False lets the datagram through: the plan is used here to record and not to lose anything.
      return false;
    };
    // The tap sits beneath the sealing, so it sees datagrams already sealed, which is what makes
    // the recorded bytes usable for a replay.
    auto ea = eu::enable_encryption(std::make_unique<testing::LossySocket>(std::move(sa), tap), sealing);
    auto eb = eu::enable_encryption(std::move(sb), sealing);
    auto a_list = eu::encryption_keys::parse_key_list(eu::encryption_keys::to_json(*ea.keys));
    auto b_list = eu::encryption_keys::parse_key_list(eu::encryption_keys::to_json(*eb.keys));
    // The lists are crossed: each side opens what it receives with the other side's keys. They
    // must be installed before the runtimes take over the sockets, since traffic begins then and
    // could not be opened without them.
    EXPECT_TRUE(eu::update_encrypted_socket_recv_keys(*ea.socket, std::move(*b_list)));
    EXPECT_TRUE(eu::update_encrypted_socket_recv_keys(*eb.socket, std::move(*a_list)));
    a.emplace(DatagramRuntime::from_socket(std::move(ea.socket), session::Role::Server, std::nullopt,
                                           ResolvedAdapterType::WiFi, options));
    b.emplace(DatagramRuntime::from_socket(std::move(eb.socket), session::Role::Client, std::nullopt,
                                           ResolvedAdapterType::WiFi, options));
  }
  ~SealedRuntimes() {
    // Each runtime is told to stop and then waited for. The stop event's result is ignored, as a
    // runtime that has already ended may no longer take it. The waiting comes before the members
    // go away, because a's hook still uses them.
    for (auto* rt : {&a, &b}) {
      (*rt)->shutdown_external();
      (void)(*rt)->send_event_sender().try_send(SocketSendEvent::stop());
      std::move(**rt).wait_for_exit();
    }
    ::close(raw_a_fd);
  }
  // Returns a copy made under the lock, since a may go on sending, pulses included, while the test
  // reads the list.
  std::vector<Bytes> sent_so_far() {
    std::lock_guard lock(tap->mutex);
    return sent_by_a;
  }
};

void send(const DatagramRuntime& rt, std::uint32_t id, Channel channel, Bytes payload) {
  // A failed ASSERT leaves only this helper and not the calling test, so the caller goes on and
  // fails later at its receive.
  ASSERT_TRUE(rt.send_event_sender().send(SocketSendEvent::service(
      ServiceMessage::make(id, channel, static_cast<std::uint8_t>(id), std::move(payload)))));
}

TEST(SealedDatagramRuntime, MessagesOfEverySizeCrossBothWays) {
  SealedRuntimes pair;
  EXPECT_EQ(pair.a->socket_name(), "EncryptedUDP_Socket");
  // A payload of 65535 bytes is more than one UDP datagram can carry over IPv4, so at least that
  // one has to be split and put together again.
  const std::size_t sizes[] = {1, 1428, 3000, 65535};
  std::uint32_t id = 1;
  for (auto n : sizes) {
    send(*pair.a, id, Channel::Video, pattern(n, 1));
    // The two directions differ in channel and pattern, so a message handed back to its own sender
    // would not compare equal.
    send(*pair.b, id, Channel::StateSync, pattern(n, 2));
    ++id;
  }
  auto at_b = receive(*pair.b, std::size(sizes));
  auto at_a = receive(*pair.a, std::size(sizes));
  ASSERT_EQ(at_b.size(), std::size(sizes));
  ASSERT_EQ(at_a.size(), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(at_b[i], protocol::NetworkMessage::make(Channel::Video, static_cast<std::uint8_t>(i + 1), pattern(sizes[i], 1)));
    EXPECT_EQ(at_a[i], protocol::NetworkMessage::make(Channel::StateSync, static_cast<std::uint8_t>(i + 1), pattern(sizes[i], 2)));
  }
  EXPECT_EQ(pair.b->stats().malformed_datagrams.load(), 0u);
}

TEST(SealedDatagramRuntime, ReplayedAndForgedDatagramsAreDroppedAndCounted) {
  SealedRuntimes pair;
  send(*pair.a, 1, Channel::Event, pattern(40, 3));
  // Waiting for delivery first makes sure that the recording holds a datagram b has already
  // accepted.
  ASSERT_EQ(receive(*pair.b, 1).size(), 1u);
  const auto recorded = pair.sent_so_far();
  ASSERT_FALSE(recorded.empty());
  ASSERT_EQ(pair.b->stats().malformed_datagrams.load(), 0u);

  // The bytes are unchanged and were validly sealed, so b can turn them away only by noticing that
  // it has seen them before.
  for (const auto& d : recorded) ASSERT_EQ(::send(pair.raw_a_fd, d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
  // One flipped bit in an otherwise genuine datagram must be enough for b to reject it.
  Bytes forged = recorded.back();
  forged[20] ^= 0x40;
  ASSERT_EQ(::send(pair.raw_a_fd, forged.data(), forged.size(), 0), static_cast<ssize_t>(forged.size()));
  // Each replay counts once and the forged datagram adds one: three recorded datagrams would give
  // 4. The number is not fixed, because the recording may hold more than the one message.
  const auto want = recorded.size() + 1;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  // b counts on its own thread, so the test polls. After the deadline the loop simply ends and the
  // exact comparison below reports the shortfall.
  while (pair.b->stats().malformed_datagrams.load() < want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pair.b->stats().malformed_datagrams.load(), want);
  EXPECT_TRUE(receive(*pair.b, 1, 200ms).empty()) << "no message arrives twice";

  send(*pair.a, 2, Channel::Event, pattern(40, 4));
  EXPECT_EQ(receive(*pair.b, 1).size(), 1u) << "the runtime goes on";
  // Dropped datagrams appear only in the statistics; they must not raise a runtime event.
  EXPECT_FALSE(pair.b->runtime_event_receiver().try_recv());
}

TEST(SealedDatagramRuntime, ReKeysAtAnInjectedThresholdKeepTrafficFlowing) {
  sorvik_utils::log::ScopedCapture logs(sorvik_utils::log::Level::Info);
  // Slow pulses: the receive side can follow 9 re-keys of its peer, and a slow run (sanitizers,
  // a loaded machine) must not push the pulses' share of the datagrams past that.
  SealedRuntimes pair(eu::SealingOptions{.rekey_threshold = 50}, DatagramRuntimeOptions{1000ms, 50ms, 250ms});
  constexpr std::uint32_t kCount = 200;
  for (std::uint32_t i = 1; i <= kCount; ++i) {
    send(*pair.a, i, Channel::Video, pattern(1200, static_cast<std::uint8_t>(i)));
    send(*pair.b, i, Channel::Video, pattern(1200, static_cast<std::uint8_t>(i + 1)));
    // A short pause after each twentieth round, ten in all; an unbroken burst could outrun the
    // receiver's socket buffer, and UDP then loses datagrams.
    if (i % 20 == 0) std::this_thread::sleep_for(2ms);
  }
  auto at_b = receive(*pair.b, kCount, 10000ms);
  auto at_a = receive(*pair.a, kCount, 10000ms);
  ASSERT_EQ(at_b.size(), kCount);
  ASSERT_EQ(at_a.size(), kCount);
  // Ids stop at 200, so they fit the 8-bit field without wrapping, and each message is checked in
  // its exact place across the key changes.
  for (std::uint32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(at_b[i].message_payload_slice().size(), 1200u);
    EXPECT_EQ(at_b[i], protocol::NetworkMessage::make(Channel::Video, static_cast<std::uint8_t>(i + 1),
                                                      pattern(1200, static_cast<std::uint8_t>(i + 1))));
  }
  // The log holds both sides' lines. At 50 datagrams a key, 200 messages take each side through
  // about four keys, so four in total is a lenient lower limit.
  const auto rekeys = logs.count("Socket send re-keying, resetting nonces");
  EXPECT_GE(rekeys, 4u) << "both sides renewed their send key several times";
  // Each new send key has to be followed by the other side, or its later datagrams could not be
  // opened and would be counted as malformed below.
  EXPECT_GE(logs.count("Peer moved to its next send key: following with the receive key pool"), rekeys);
  EXPECT_EQ(pair.a->stats().malformed_datagrams.load(), 0u);
  EXPECT_EQ(pair.b->stats().malformed_datagrams.load(), 0u);
}

}  // namespace
}  // namespace sorvik_net::runtime::datagram
