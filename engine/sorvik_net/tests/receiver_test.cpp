// Datagram parsing, reassembly and the run iterators.
#include <gtest/gtest.h>

#include <functional>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_net/runtime/contiguous_batch.h"
#include "sorvik_net/runtime/datagram/receiver.h"

namespace sorvik_net::runtime::datagram {
namespace {

using protocol::Bytes;
using protocol::Channel;
using protocol::NetworkMessage;
using Kind = protocol::ReceiverError::Kind;

// Byte i is seed + 7 * i modulo 256, so filled(3, 5) gives 5, 12, 19. The pattern repeats only
// after 256 bytes, so pieces that are swapped or joined at a wrong offset show up when a rebuilt
// payload is compared.
Bytes filled(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}
// A continuation carries its segment index where other messages carry their type; the head counts
// as segment 0, so the first continuation has index 1.
NetworkMessage frag(std::uint8_t index, std::size_t n, std::uint8_t seed = 0) {
  return NetworkMessage::make(Channel::MessageFragment, index, filled(n, seed));
}
std::vector<NetworkMessage> one(NetworkMessage m) {
  std::vector<NetworkMessage> v;
  v.push_back(std::move(m));
  return v;
}

// Multi-byte numbers are little-endian: 4, 3, 2, 1 reads as 0x01020304. Each message then has
// channel, type and a two-byte length before its payload, so the packet takes 4 + (4 + 3) + (4 +
// 2) = 17 bytes.
TEST(DgramPacketParse, Fixtures) {
  // seq 0x01020304, Event/2 with 3 bytes, Video/9 announcing 1000 with 2 bytes (a segment head).
  const Bytes wire = {4, 3, 2, 1, 4, 2, 3, 0, 0xA, 0xB, 0xC, 5, 9, 0xE8, 3, 1, 2};
  protocol::ByteCursor cursor(wire);
  auto p = DgramPacket::from_data_buffer(cursor);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->seq_num(), 0x01020304u);
  ASSERT_EQ(p->messages().size(), 2u);
  EXPECT_EQ(p->messages()[0], NetworkMessage::make(Channel::Event, 2, {0xA, 0xB, 0xC}));
  // The length bytes 0xE8, 3 announce 1000, but the packet ends after 2. That shortfall marks a
  // segment head and is not a parse error.
  EXPECT_TRUE(p->messages()[1].is_segment_head());
  EXPECT_EQ(p->size_of(), wire.size());
  // Writing back must repeat the announced 1000 for the head, not the 2 bytes it holds, or the
  // round trip would differ.
  EXPECT_EQ(p->to_bytes(), wire);

  // A complete sequence number with nothing after it is a message error, while three bytes cannot
  // even fill the number and give a receiver error.
  const Bytes four = {1, 0, 0, 0};
  protocol::ByteCursor c4(four);
  auto e4 = DgramPacket::from_data_buffer(c4);
  ASSERT_FALSE(e4);
  EXPECT_EQ(e4.error().as_message_error()->kind, protocol::NetworkMessageError::Kind::PacketContainsNoMessages);
  const Bytes three = {1, 0, 0};
  protocol::ByteCursor c3(three);
  auto e3 = DgramPacket::from_data_buffer(c3);
  ASSERT_FALSE(e3);
  EXPECT_EQ(e3.error().as_receiver_error()->kind, Kind::FailedReadingFromPacketBuffer);
}

// The 3000 bytes are cut into 1428, 1428 and 144, sent in consecutive packets 7, 8 and 9. Packets
// that only add to an assembly return no entries.
TEST(Receiver, RebuildsAcrossThreePackets) {
  Receiver r;
  const Bytes whole = filled(3000, 3);
  auto head = NetworkMessage::new_segment_head(Channel::Video, 9, 3000, Bytes(whole.begin(), whole.begin() + 1428));
  EXPECT_TRUE(r.consume_msg_batch(one(std::move(head)), 7).empty());
  EXPECT_TRUE(r.consume_msg_batch(one(NetworkMessage::make(Channel::MessageFragment, 1,
                                                           Bytes(whole.begin() + 1428, whole.begin() + 2856))),
                                  8)
                  .empty());
  // The closing fragment shares its packet with an unrelated Event, so one call returns two
  // entries, with the rebuilt message in the fragment's place ahead of the Event.
  std::vector<NetworkMessage> last;
  last.push_back(NetworkMessage::make(Channel::MessageFragment, 2, Bytes(whole.begin() + 2856, whole.end())));
  last.push_back(NetworkMessage::make(Channel::Event, 1, {1}));
  auto out = r.consume_msg_batch(std::move(last), 9);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[0]);
  EXPECT_EQ(*out[0], NetworkMessage::make(Channel::Video, 9, whole));
  // The result takes channel, type and declared length from the head, so nothing of the
  // MessageFragment headers remains.
  EXPECT_EQ(out[0]->header.expected_message_length, 3000);
  EXPECT_FALSE(r.assembler_state().is_processing_segments());
}

TEST(Receiver, RefusalTable) {
  using Packets = std::vector<std::pair<std::vector<NetworkMessage>, std::uint32_t>>;
  auto head = [] { return NetworkMessage::new_segment_head(Channel::Video, 9, 3000, filled(1428, 1)); };
  // The fold pushes the messages in argument order, which matters because the receiver handles a
  // packet's messages one after another.
  auto packet = [](Packets& ps, std::uint32_t seq, auto... ms) {
    std::vector<NetworkMessage> v;
    (v.push_back(std::move(ms)), ...);
    ps.emplace_back(std::move(v), seq);
  };
  struct Case {
    const char* name;
    std::function<Packets()> packets;
    // Compared with the result of the last packet only; an empty list means that this packet
    // produced neither a message nor an error.
    std::vector<std::optional<Kind>> last_entries;  // nullopt: a message
    bool pending_after;
  };
  // A continuation must carry the next index and come in the packet right after the previous
  // piece, where 0 follows 4294967295. With two in one packet the first is taken silently, so only
  // the second gives an error. A refusal also drops the pending assembly. An overlong total, here
  // 1428 + 1428 + 1000 = 3856 against 3000, gives no error and leaves an assembly pending.
  const Case cases[] = {
      {"continuation while idle", [&] { Packets p; packet(p, 3, frag(1, 10)); return p; },
       {Kind::IgnoredUnexpectedSegmentMessage}, false},
      {"lost packet between head and continuation",
       [&] { Packets p; packet(p, 7, head()); packet(p, 9, frag(1, 1428)); return p; },
       {Kind::IgnoredUnexpectedSegmentMessage}, false},
      {"two continuations in one packet",
       [&] { Packets p; packet(p, 7, head()); packet(p, 8, frag(1, 100), frag(2, 100)); return p; },
       {Kind::IgnoredUnexpectedSegmentMessage}, false},
      {"wrong segment index",
       [&] { Packets p; packet(p, 7, head()); packet(p, 8, frag(1, 1428)); packet(p, 9, frag(3, 10)); return p; },
       {Kind::IgnoredUnexpectedSegmentMessage}, false},
      {"other message while pending is delivered, then the continuation is refused",
       [&] { Packets p; packet(p, 7, head()); packet(p, 8, NetworkMessage::make(Channel::Event, 1, {1}), frag(1, 1428)); return p; },
       {std::nullopt, Kind::IgnoredUnexpectedSegmentMessage}, false},
      {"new head restarts", [&] { Packets p; packet(p, 7, head()); packet(p, 8, head()); return p; }, {}, true},
      {"across the sequence wrap",
       [&] { Packets p; packet(p, 4294967295u, head()); packet(p, 0, frag(1, 1428)); return p; }, {}, true},
      {"empty continuation advances the index",
       [&] { Packets p; packet(p, 7, head()); packet(p, 8, frag(1, 0)); packet(p, 9, frag(2, 1428)); return p; },
       {}, true},
      {"total beyond the declared length keeps only a new head",
       [&] { Packets p; packet(p, 7, head()); packet(p, 8, frag(1, 1428)); packet(p, 9, frag(2, 1000)); return p; },
       {}, true},
  };
  for (const auto& c : cases) {
    Receiver r;
    std::vector<ReceiveResult> out;
    // Each call overwrites out, so entries from earlier packets are not checked.
    for (auto& [messages, seq] : c.packets()) out = r.consume_msg_batch(std::move(messages), seq);
    ASSERT_EQ(out.size(), c.last_entries.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (c.last_entries[i]) {
        ASSERT_FALSE(out[i]) << c.name;
        EXPECT_EQ(out[i].error().kind, *c.last_entries[i]) << c.name;
      } else {
        EXPECT_TRUE(out[i]) << c.name;
      }
    }
    EXPECT_EQ(r.assembler_state().is_processing_segments(), c.pending_after) << c.name;
  }
}

// Here 1428 + 1000 = 2428 exceeds the declared 2000. The fragment is dropped and the head alone
// stays pending, now recorded under packet 8 instead of 7.
TEST(Receiver, OverlongAssemblyRestartsFromHeadAtCurrentPacket) {
  Receiver r;
  r.consume_msg_batch(one(NetworkMessage::new_segment_head(Channel::Video, 9, 2000, filled(1428, 1))), 7);
  EXPECT_TRUE(r.consume_msg_batch(one(frag(1, 1000)), 8).empty());
  ASSERT_TRUE(r.assembler_state().is_processing_segments());
  EXPECT_EQ(r.assembler_state().pending().size(), 1u);
  EXPECT_EQ(r.assembler_state().pending()[0].seq_num, 8u);
  EXPECT_EQ(r.assembler_state().to_string(), "Processing `1` Segments: ");
}

// The index is one byte, so piece 256 carries index 0 and the last piece, 599, carries 87. The
// assembler has to expect the wrapped value while the pieces themselves number 600.
TEST(Receiver, OneBytePiecesAcrossTheIndexWrapRebuildExactly) {
  Receiver r;
  const Bytes whole = filled(600, 5);
  std::uint32_t seq = 100;
  r.consume_msg_batch(one(NetworkMessage::new_segment_head(Channel::Video, 9, 600, Bytes{whole[0]})), seq);
  std::vector<ReceiveResult> out;
  for (std::size_t i = 1; i < whole.size(); ++i) {
    // Checked before each new piece, so a message completed too early fails here, while the result
    // of the final piece is left for the checks below.
    ASSERT_TRUE(out.empty()) << "complete before piece " << i;
    out = r.consume_msg_batch(one(NetworkMessage::make(Channel::MessageFragment, static_cast<std::uint8_t>(i), Bytes{whole[i]})), ++seq);
  }
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0]);
  EXPECT_EQ(*out[0], NetworkMessage::make(Channel::Video, 9, whole));
}

// The first assembly stops at 2428 of 3000 bytes. The second needs exactly 1428 + 572 = 2000; if
// the old byte count were carried over, it would pass its declared length and never come out
// whole.
TEST(Receiver, AssemblyAfterAnAbandonedOneCountsOnlyItsOwnPieces) {
  Receiver r;
  r.consume_msg_batch(one(NetworkMessage::new_segment_head(Channel::Video, 9, 3000, filled(1428, 1))), 7);
  r.consume_msg_batch(one(frag(1, 1000)), 8);
  const Bytes whole = filled(2000, 2);
  r.consume_msg_batch(one(NetworkMessage::new_segment_head(Channel::Event, 4, 2000, Bytes(whole.begin(), whole.begin() + 1428))), 9);
  auto out = r.consume_msg_batch(one(NetworkMessage::make(Channel::MessageFragment, 1, Bytes(whole.begin() + 1428, whole.end()))), 10);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0]);
  EXPECT_EQ(*out[0], NetworkMessage::make(Channel::Event, 4, whole));
}

// A run ends when either the channel or the type changes. The last two messages share type 2 and
// differ only in channel, yet they form separate runs.
TEST(ContiguousBatch, Runs) {
  std::vector<NetworkMessage> v;
  v.push_back(NetworkMessage::make(Channel::StateSync, 1, {1}));
  v.push_back(NetworkMessage::make(Channel::StateSync, 1, {2}));
  v.push_back(NetworkMessage::make(Channel::StateSync, 2, {3}));
  v.push_back(NetworkMessage::make(Channel::Event, 2, {4}));
  ContiguousBatch batch(std::move(v));
  EXPECT_EQ(batch.next()->size(), 2u);
  EXPECT_EQ(batch.next()->size(), 1u);
  EXPECT_EQ(batch.next()->at(0).header.channel, Channel::Event);
  EXPECT_FALSE(batch.next());
  // An empty list has no runs at all, so the first call already returns nothing instead of an
  // empty run.
  EXPECT_FALSE(ContiguousBatch({}).next());
}

// A list that is one run comes out whole, in order, and only once.
TEST(ContiguousBatch, OneRunComesOutWholeOnce) {
  std::vector<NetworkMessage> v;
  for (std::uint8_t i = 0; i < 3; ++i) v.push_back(NetworkMessage::make(Channel::Video, 1, {i}));
  ContiguousBatch batch(std::move(v));
  auto run = batch.next();
  ASSERT_TRUE(run);
  ASSERT_EQ(run->size(), 3u);
  // Payload 2 at position 2 shows that the order within the run was kept.
  EXPECT_EQ(run->at(2).message_payload_slice()[0], 2);
  EXPECT_FALSE(batch.next());
}

}  // namespace
}  // namespace sorvik_net::runtime::datagram
