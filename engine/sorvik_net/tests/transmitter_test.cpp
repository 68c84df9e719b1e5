// Packing, cutting, numbering and recording of packets by the transmitter.
#include <gtest/gtest.h>

#include <cerrno>

#include "sorvik_net/runtime/datagram/receiver.h"
#include "sorvik_net/runtime/datagram/transmitter.h"
#include "support/bytes.h"
#include "support/runtime_helpers.h"
#include "support/test_sockets.h"

namespace sorvik_net::runtime::datagram::transmitter {
namespace {

using protocol::Bytes;
using protocol::Channel;
using protocol::ServiceMessage;

struct Rig {
  std::shared_ptr<testing::Recorded> rec = std::make_shared<testing::Recorded>();
  SharedPulseState state = make_pulse_state();
  sorvik_utils::channel::Sender<ServiceMessage> service_tx;
  sorvik_utils::channel::Sender<SocketSendEvent> shutdown_tx;
  std::optional<Transmitter> t;

  explicit Rig(PacketLossMode mode = PacketLossMode::off(), std::uint32_t first_seq_num = 0) {
    auto [stx, srx] = sorvik_utils::channel::unbounded<ServiceMessage>();
    auto [dtx, drx] = sorvik_utils::channel::bounded<SocketSendEvent>(1);
    service_tx = stx;
    shutdown_tx = dtx;
    t.emplace(Transmitter::new_with_packet_loss_mode(srx, std::make_unique<testing::RecordingSocket>(rec), state,
                                                     std::move(mode), drx, first_seq_num));
  }
  void place(std::uint32_t id, Channel c, std::size_t n) {
    ASSERT_TRUE(t->place_message(ServiceMessage::make(id, c, 7, Bytes(n, static_cast<std::uint8_t>(id)))));
  }
  std::vector<DgramPacket> sent() {
    std::vector<DgramPacket> out;
    for (const auto& d : rec->sent) {
      protocol::ByteCursor c(d);
      out.push_back(*DgramPacket::from_data_buffer(c));
      EXPECT_LE(d.size(), kMaxPacketSize);
    }
    return out;
  }
};

using sorvik_net::testing::concat;
using sorvik_net::testing::slice;

TEST(Transmitter, DatagramBytes) {
  {
    SCOPED_TRACE("a 1,429-byte message into an empty packet");
    Rig rig;
    const Bytes p = testing::pattern(1429, 1);
    ASSERT_TRUE(rig.t->place_message(ServiceMessage::make(2, Channel::Video, 7, p)));
    ASSERT_TRUE(rig.t->send_pending_packet());
    ASSERT_EQ(rig.rec->sent.size(), 2u);
    // Head announcing 1,429 with its first 1,428 bytes; fragment 1 with the last byte.
    EXPECT_EQ(rig.rec->sent[0], concat({{0x00, 0x00, 0x00, 0x00, 0x05, 0x07, 0x95, 0x05}, slice(p, 0, 1428)}));
    EXPECT_EQ(rig.rec->sent[1], concat({{0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00}, slice(p, 1428, 1429)}));
  }
  {
    SCOPED_TRACE("a 65,535-byte message cut into 45 fragments");
    Rig rig;
    const Bytes p = testing::pattern(65535, 2);
    ASSERT_TRUE(rig.t->place_message(ServiceMessage::make(9, Channel::Video, 4, p)));
    ASSERT_TRUE(rig.t->send_pending_packet());
    const auto& sent = rig.rec->sent;
    ASSERT_EQ(sent.size(), 46u);
    EXPECT_EQ(sent[0], concat({{0x00, 0x00, 0x00, 0x00, 0x05, 0x04, 0xFF, 0xFF}, slice(p, 0, 1428)}));
    for (std::uint8_t k = 1; k < 45; ++k) {
      EXPECT_EQ(sent[k], concat({{k, 0x00, 0x00, 0x00, 0x01, k, 0x94, 0x05}, slice(p, 1428u * k, 1428u * (k + 1))}))
          << "fragment " << int{k};
    }
    EXPECT_EQ(sent[45], concat({{0x2D, 0x00, 0x00, 0x00, 0x01, 0x2D, 0xFB, 0x04}, slice(p, 64260, 65535)}));
  }
  {
    SCOPED_TRACE("two messages of 1,000 bytes");
    Rig rig;
    const Bytes a = testing::pattern(1000, 3);
    const Bytes b = testing::pattern(1000, 4);
    ASSERT_TRUE(rig.t->place_message(ServiceMessage::make(1, Channel::Event, 7, a)));
    ASSERT_TRUE(rig.t->place_message(ServiceMessage::make(2, Channel::Video, 7, b)));
    ASSERT_TRUE(rig.t->send_pending_packet());
    ASSERT_EQ(rig.rec->sent.size(), 2u);
    // Room 428 is cut into: a head of 424 bytes fills the packet, 576 follow in fragment 1.
    EXPECT_EQ(rig.rec->sent[0], concat({{0x00, 0x00, 0x00, 0x00, 0x04, 0x07, 0xE8, 0x03}, a,
                                     {0x05, 0x07, 0xE8, 0x03}, slice(b, 0, 424)}));
    EXPECT_EQ(rig.rec->sent[1], concat({{0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x40, 0x02}, slice(b, 424, 1000)}));
  }
}

TEST(Transmitter, PlacementTable) {
  struct Case {
    const char* name;
    std::size_t prefill;  // payload bytes of a first message (0: none)
    std::size_t n;
    std::size_t sent_packets;
    std::vector<std::size_t> last_sent_payloads;  // payload bytes per message of the last sent packet
    std::vector<std::size_t> pending_payloads;
  };
  const Case cases[] = {
      {"exactly full is sent at once", 0, 1428, 1, {1428}, {}},
      {"one over cuts a head and a one-byte fragment", 0, 1429, 1, {1428}, {1}},
      {"room 436 cuts although it fits an empty packet", 992, 1000, 1, {992, 432}, {568}},
      {"room 35 sends the packet and places whole", 1393, 100, 1, {1393}, {100}},
      {"room 36 cuts", 1392, 100, 1, {1392, 32}, {68}},
      {"exactly fills the room left", 1000, 424, 1, {1000, 424}, {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.prefill) rig.place(1, Channel::Event, c.prefill);
    rig.place(2, Channel::Video, c.n);
    auto sent = rig.sent();
    ASSERT_EQ(sent.size(), c.sent_packets) << c.name;
    std::vector<std::size_t> last, pending;
    for (const auto& m : sent.back().messages()) last.push_back(m.message_payload_len());
    for (const auto& m : rig.t->pending_packet().messages()) pending.push_back(m.message_payload_len());
    EXPECT_EQ(last, c.last_sent_payloads) << c.name;
    EXPECT_EQ(pending, c.pending_payloads) << c.name;
  }
}

TEST(Transmitter, LargestMessageTakes46ConsecutivePacketsAndReassembles) {
  Rig rig;
  Bytes payload(65535);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
  ASSERT_TRUE(rig.t->place_message(ServiceMessage::make(9, Channel::Video, 4, payload)));
  ASSERT_TRUE(rig.t->send_pending_packet());
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 46u);
  EXPECT_EQ(sent.back().messages()[0].message_payload_len(), 1275u);
  Receiver r;
  std::vector<ReceiveResult> out;
  for (std::uint32_t i = 0; i < 46; ++i) {
    EXPECT_EQ(sent[i].seq_num(), i);
    out = r.consume_msg_batch(sent[i].take_messages(), sent[i].seq_num());
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(*out[0], protocol::NetworkMessage::make(Channel::Video, 4, payload));
  // Every packet is in the sent book under the uncut message's identity.
  std::lock_guard lock(rig.state->mutex);
  auto lost = rig.state->state.sent_book.lost_entries_for_recv_book({45, {{10, 11}}});
  ASSERT_TRUE(lost.at(10));
  EXPECT_EQ(lost.at(10)->at(0)->local_id, 9u);
  EXPECT_EQ(lost.at(10)->at(0)->channel, Channel::Video);
  EXPECT_EQ(lost.at(10)->at(0)->msg_type, 4);
}

TEST(Transmitter, RefusesWhatCannotBePlacedAndGoesOn) {
  Rig rig;
  auto empty = rig.t->place_message(ServiceMessage::make(1, Channel::Event, 1, {}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, PlaceError::Kind::EmptyPayload);
  auto too_long = rig.t->place_message(ServiceMessage::make(2, Channel::MessageFragment, 1, Bytes(1429)));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, PlaceError::Kind::TooLongForUnfragmentableChannel);
  EXPECT_TRUE(rig.t->place_message(ServiceMessage::make(3, Channel::MessageFragment, 1, Bytes(1428))));
  EXPECT_EQ(rig.sent().size(), 1u);
}

TEST(Transmitter, SocketErrors) {
  Rig rig;
  rig.rec->fail_next = {io::IoError::from_errno(ENOBUFS), io::IoError::from_errno(EAGAIN),
                        io::IoError::from_errno(ECONNREFUSED)};
  rig.place(1, Channel::Event, 1428);  // ENOBUFS: dropped, counted as sent
  rig.place(2, Channel::Event, 1428);  // full send buffer: dropped, counted as sent
  EXPECT_EQ(rig.t->pending_packet().seq_num(), 2u);
  auto failed = rig.t->place_message(ServiceMessage::make(3, Channel::Event, 1, Bytes(1428)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, PlaceError::Kind::SendFailed);
  EXPECT_EQ(rig.t->pending_packet().seq_num(), 2u);  // unchanged after a hard failure
  std::lock_guard lock(rig.state->mutex);
  EXPECT_EQ(rig.state->state.packets_sent, 3u);
}

TEST(Transmitter, EveryNthDropsButRecords) {
  Rig rig(PacketLossMode::every(3));
  for (std::uint32_t i = 0; i < 10; ++i) rig.place(i, Channel::Event, 1428);
  std::vector<std::uint32_t> seqs;
  for (auto& p : rig.sent()) seqs.push_back(p.seq_num());
  EXPECT_EQ(seqs, (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 7, 8}));
  std::lock_guard lock(rig.state->mutex);
  EXPECT_NE(rig.state->state.sent_book.packet_entry(3), nullptr);
}

TEST(Transmitter, ConsumerLoopFlushesAndStops) {
  Rig rig;
  ASSERT_TRUE(rig.service_tx.send(ServiceMessage::make(1, Channel::Event, 1, {1, 2, 3})));
  ASSERT_TRUE(rig.service_tx.send(ServiceMessage::make(2, Channel::Event, 1, {4})));
  std::thread th([&] { rig.t->start_consuming(); });
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(rig.rec->mutex);
      if (!rig.rec->sent.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(rig.shutdown_tx.send(SocketSendEvent::stop()));
  th.join();
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u);  // both coalesced into one datagram
  EXPECT_EQ(sent[0].messages().size(), 2u);
}

TEST(Transmitter, SequenceNumbersWrap) {
  {
    Rig rig;
    for (int i = 0; i < 3; ++i) rig.t->create_new_pending_packet();
    EXPECT_EQ(rig.t->pending_packet().seq_num(), 3u);
  }
  Rig rig(PacketLossMode::off(), 4294967295u);
  const Bytes p = testing::pattern(1428, 5);
  ASSERT_TRUE(rig.t->place_message(ServiceMessage::make(1, Channel::Event, 7, p)));
  ASSERT_TRUE(rig.t->place_message(ServiceMessage::make(2, Channel::Event, 7, p)));
  ASSERT_EQ(rig.rec->sent.size(), 2u);
  EXPECT_EQ(rig.rec->sent[0], concat({{0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x07, 0x94, 0x05}, p}));
  EXPECT_EQ(rig.rec->sent[1], concat({{0x00, 0x00, 0x00, 0x00, 0x04, 0x07, 0x94, 0x05}, p}));
  std::lock_guard lock(rig.state->mutex);
  const auto& book = rig.state->state.sent_book;
  ASSERT_NE(book.packet_entry(4294967295u), nullptr);
  ASSERT_NE(book.packet_entry(0), nullptr);
  // The peer's receive book takes the two as consecutive.
  bookkeeping_v2::ReceiveBook peer;
  for (const auto& d : rig.rec->sent) EXPECT_TRUE(peer.audit_packet(protocol::get_u32_le(d.data())));
  EXPECT_TRUE(peer.lost_ranges().empty());
}

}  // namespace
}  // namespace sorvik_net::runtime::datagram::transmitter
