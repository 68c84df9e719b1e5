// Two datagram runtimes over a loopback socket pair.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <random>
#include <thread>

#include "sorvik_net/runtime/datagram/packet.h"
#include "sorvik_net/runtime/datagram/runtime.h"
#include "support/runtime_helpers.h"
#include "support/test_sockets.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram {
namespace {

using namespace std::chrono_literals;
using connectivity::ResolvedAdapterType;
using protocol::Bytes;
using protocol::Channel;
using protocol::ServiceMessage;
using testing::pattern;
using testing::receive;
using sockets::connected_socket::loopback_pair;

using testing::kFast;

struct Pair {
  std::optional<DatagramRuntime> a, b;
  std::shared_ptr<testing::DropPlan> drop_a = std::make_shared<testing::DropPlan>();
  int raw_b_fd = -1;  // a descriptor on b's socket, to inject datagrams towards a

  explicit Pair(DatagramRuntimeOptions options = kFast) {
    auto sockets = loopback_pair();
    EXPECT_TRUE(sockets);
    auto& [sa, sb] = *sockets;
    raw_b_fd = ::dup(sb->fd());
    a.emplace(DatagramRuntime::from_socket(std::make_unique<testing::LossySocket>(std::move(sa), drop_a),
                                           session::Role::Server, std::nullopt, ResolvedAdapterType::WiFi, options));
    b.emplace(DatagramRuntime::from_socket(std::move(sb), session::Role::Client, std::nullopt,
                                           ResolvedAdapterType::WiFi, options));
  }
  ~Pair() {
    for (auto* rt : {&a, &b}) {
      if (!*rt) continue;
      (*rt)->shutdown_external();
      (void)(*rt)->send_event_sender().try_send(SocketSendEvent::stop());
      std::move(**rt).wait_for_exit();
    }
    ::close(raw_b_fd);
  }
};

TEST(DatagramRuntime, EverySizeClassArrivesIntactBothWays) {
  Pair pair;
  const std::size_t sizes[] = {1, 100, 1428, 1429, 3000, 20000, 65535};
  std::uint32_t id = 1;
  for (auto n : sizes) {
    ASSERT_TRUE(pair.a->send_event_sender().send(
        SocketSendEvent::service(ServiceMessage::make(id, Channel::Video, static_cast<std::uint8_t>(id), pattern(n, 1)))));
    ASSERT_TRUE(pair.b->send_event_sender().send(
        SocketSendEvent::service(ServiceMessage::make(id, Channel::StateSync, 2, pattern(n, 2)))));
    ++id;
  }
  auto at_b = receive(*pair.b, std::size(sizes));
  auto at_a = receive(*pair.a, std::size(sizes));
  ASSERT_EQ(at_b.size(), std::size(sizes));
  ASSERT_EQ(at_a.size(), std::size(sizes));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(at_b[i], protocol::NetworkMessage::make(Channel::Video, static_cast<std::uint8_t>(i + 1), pattern(sizes[i], 1)));
    EXPECT_EQ(at_a[i], protocol::NetworkMessage::make(Channel::StateSync, 2, pattern(sizes[i], 2)));
  }
}

TEST(DatagramRuntime, InducedLossGivesNoticesAndNoRetransmission) {
  Pair pair;
  // Drop every datagram that carries the message of type 6 (it is small, so never cut).
  {
    std::lock_guard lock(pair.drop_a->mutex);
    pair.drop_a->drop_if = [](const Bytes& d) {
      protocol::ByteCursor c(d);
      auto p = DgramPacket::from_data_buffer(c);
      if (!p) return false;
      for (const auto& m : p->messages()) {
        if (m.header.channel == Channel::Event && m.header.msg_type == 6) return true;
      }
      return false;
    };
  }
  // Which messages share a datagram depends on timing, so the lost one is sent on its own: after
  // its predecessors have arrived and before its successor is queued.
  auto send = [&](std::uint32_t i, std::uint8_t type, std::size_t size) {
    ASSERT_TRUE(pair.a->send_event_sender().send(
        SocketSendEvent::service(ServiceMessage::make(10 + i, Channel::Event, type, pattern(size, 0)))));
  };
  for (std::uint32_t i = 0; i < 3; ++i) send(i, 5, 1428);
  auto at_b = receive(*pair.b, 3);
  ASSERT_EQ(at_b.size(), 3u);
  for (const auto& m : at_b) EXPECT_EQ(m.header.msg_type, 5);
  send(3, 6, 100);
  auto notice = pair.a->lost_message_receiver().recv_timeout(3s);
  ASSERT_TRUE(notice);
  bool named = false;
  for (const auto& lost : *notice) named |= lost == bookkeeping_v2::LostMessage{13, 6, Channel::Event};
  EXPECT_TRUE(named) << bookkeeping_v2::debug_list(*notice);
  send(4, 5, 1428);
  auto after = receive(*pair.b, 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].header.msg_type, 5);
  // Reported once and never resent: no second notice, and the message never reaches the peer.
  EXPECT_FALSE(pair.a->lost_message_receiver().recv_timeout(300ms));
  for (const auto& m : receive(*pair.b, 1, 300ms)) EXPECT_NE(m.header.msg_type, 6);
  std::lock_guard lock(pair.drop_a->mutex);
  EXPECT_EQ(pair.drop_a->dropped.size(), 1u);
}

TEST(DatagramRuntime, PulsesFillTheNetworkQualityRecord) {
  Pair pair;
  for (int i = 0; i < 100; ++i) {
    (void)pair.a->send_event_sender().send(
        SocketSendEvent::service(ServiceMessage::make(1, Channel::Event, 1, pattern(1000, 3))));
  }
  (void)receive(*pair.b, 100);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  bool filled = false;
  while (!filled && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    auto q = pair.a->network_quality()->read();
    filled = q->rtt_updated_instant.has_value() && q->last_rtt > 0 && q->last_rtt < 1.0 && q->last_throughput != 512000.0;
  }
  EXPECT_TRUE(filled);
}

TEST(DatagramRuntime, GarbageDatagramIsCountedAndSurvived) {
  Pair pair;
  const std::uint8_t garbage[][8] = {{1, 2, 3}, {0, 0, 0, 0, 99, 1, 1, 0}, {5, 0, 0, 0, 1, 1, 200, 0}};
  const std::size_t lens[] = {3, 8, 8};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::send(pair.raw_b_fd, garbage[i], lens[i], 0), static_cast<ssize_t>(lens[i]));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(pair.b->send_event_sender().send(
      SocketSendEvent::service(ServiceMessage::make(1, Channel::Event, 1, pattern(10, 0)))));
  auto at_a = receive(*pair.a, 1);
  ASSERT_EQ(at_a.size(), 1u);
  EXPECT_GE(pair.a->stats().malformed_datagrams.load(), 2u);
  EXPECT_FALSE(pair.a->runtime_event_receiver().try_recv());
}

// Datagrams that never parse, each of another kind: too short for a sequence number, no message,
// a header announcing bytes that are not there, an announced length of zero, an invalid channel.
Bytes junk(std::size_t i, std::mt19937& random) {
  Bytes seq;
  protocol::put_u32_le(seq, static_cast<std::uint32_t>(random()));
  auto with = [&](std::initializer_list<std::uint8_t> tail) {
    Bytes d = seq;
    d.insert(d.end(), tail);
    return d;
  };
  switch (i % 5) {
    case 0: return Bytes(1 + random() % 3, static_cast<std::uint8_t>(random()));
    case 1: return seq;
    case 2: return with({5, 1, 200, 0});
    case 3: return with({5, 1, 0, 0, 9, 9});
    default: return with({static_cast<std::uint8_t>(12 + random() % 244), 1, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  }
}

// The count a rate-limited line reports at its end, 0 when it reports none.
std::size_t dropped_count(const std::string& message) {
  static constexpr std::string_view kSuffix = " more like this dropped)";
  if (!message.ends_with(kSuffix)) return 0;
  const auto open = message.rfind(" (");
  return std::stoul(message.substr(open + 2));
}

TEST(DatagramRuntime, AFloodOfJunkDatagramsLogsAFewLinesThatCountTheRest) {
  Pair pair;
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Warn);
  std::mt19937 random(7);
  std::size_t sent = 0, unparsable = 0;  // unparsable: the kinds the reader drops as not parsing
  auto send_junk = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++sent) {
      const Bytes d = junk(sent, random);
      if (sent % 5 != 2 && sent % 5 != 3) ++unparsable;
      ASSERT_EQ(::send(pair.raw_b_fd, d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
      // Paced so that the receive buffer never overflows and every datagram is read.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (sent + 1 > pair.a->stats().datagrams_received.load() + 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    }
  };
  auto wait_until_read = [&] {  // a message sent after the junk arrives after the junk was read
    ASSERT_TRUE(pair.b->send_event_sender().send(
        SocketSendEvent::service(ServiceMessage::make(1, Channel::Event, 1, pattern(10, 0)))));
    ASSERT_EQ(receive(*pair.a, 1).size(), 1u);
  };
  // A fresh interval for every line, whatever earlier tests in this process wrote.
  sorvik_utils::log::advance_rate_limit_clock(1h);
  send_junk(9'999);
  wait_until_read();
  sorvik_utils::log::advance_rate_limit_clock(1h);
  send_junk(1);  // after the interval: an invalid channel, written with the counts of its two lines
  wait_until_read();

  const auto records = capture.records();
  EXPECT_LT(records.size(), 20u);
  ASSERT_FALSE(records.empty());
  EXPECT_GT(dropped_count(records.back().message), 0u) << records.back().message;
  // Every unparsable datagram is either a written line or counted in a later one.
  std::size_t lines = 0, counted = 0;
  for (const auto& r : records) {
    if (r.message.find("Dropped a datagram that does not parse") == std::string::npos) continue;
    if (++lines > 1) counted += dropped_count(r.message);
  }
  EXPECT_EQ(sent, 10'000u);
  EXPECT_EQ(lines + counted, unparsable);
  EXPECT_FALSE(pair.a->runtime_event_receiver().try_recv());
}

TEST(DatagramRuntime, StoppingOneSideReportsStoppedThereAndAnEndOnThePeer) {
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  Pair pair;
  pair.a->shutdown_external();
  (void)pair.a->send_event_sender().try_send(SocketSendEvent::stop());
  auto first = pair.a->runtime_event_receiver().recv_timeout(2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->termination.to_string(), "Stopped");
  std::move(*pair.a).wait_for_exit();
  pair.a.reset();
  // The peer's socket now meets a closed port: its runtime ends on its own, not as "Stopped".
  auto peer = pair.b->runtime_event_receiver().recv_timeout(3s);
  ASSERT_TRUE(peer);
  EXPECT_NE(peer->termination.to_string(), "Stopped");
  EXPECT_EQ(capture.count("[UDP_Socket] [WiFi] Datagram Runtime: Read thread started"), 2u);
  // The stopped side's pulse has exited; the peer's may be exiting too by now.
  EXPECT_GE(capture.count("[UDP_Socket] [WiFi] Datagram Runtime: Pulse thread exiting"), 1u);
  EXPECT_EQ(capture.count("Datagram runtime exit complete"), 1u);
}

TEST(DatagramRuntime, SilentPeerEndsTheReaderWithAnIoError) {
  auto sockets = loopback_pair();
  ASSERT_TRUE(sockets);
  auto rt = DatagramRuntime::from_socket(std::move(sockets->first), session::Role::Server, std::nullopt,
                                         ResolvedAdapterType::Ethernet, DatagramRuntimeOptions{50ms, 50ms, 1h});
  auto event = rt.runtime_event_receiver().recv_timeout(3s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->termination.kind, TerminationReason::Kind::ProtocolError);
  EXPECT_EQ(event->termination.as_protocol_error()->kind, protocol::ProtocolError::Kind::IoError);
  auto write_end = rt.runtime_event_receiver().recv_timeout(3s);  // the write side follows, stopped
  ASSERT_TRUE(write_end);
  EXPECT_EQ(write_end->termination.to_string(), "Stopped");
  std::move(rt).wait_for_exit();
}

}  // namespace
}  // namespace sorvik_net::runtime::datagram
