// The sent, receive and loss books.
#include <gtest/gtest.h>

#include "sorvik_net/runtime/datagram/bookkeeping_v2/receive_book.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/sent_book.h"

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {
namespace {

using protocol::Channel;
using protocol::SeqRange;
using Kind = BookkeepingError::Kind;

SentPacketRecord record(std::uint32_t seq, std::uint64_t bytes, std::vector<std::uint32_t> ids) {
  SentPacketRecord r{seq, bytes, {}};
  for (auto id : ids) r.entries.push_back(SentMessageEntry{0, id, Channel::Video, 3});
  return r;
}

TEST(ReceiveBook, AuditTable) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> seqs;
    std::vector<bool> accepted;
    std::vector<SeqRange> ranges;
  };
  const Case cases[] = {
      {"in order", {10, 11}, {true, true}, {}},
      {"gap", {10, 15}, {true, true}, {{11, 15}}},
      {"late packet refused, range stays", {1, 3, 2}, {true, true, false}, {{2, 3}}},
      {"duplicate accepted", {4, 4}, {true, true}, {}},
      {"first packet any number", {500}, {true}, {}},
      {"wrap is consecutive", {4294967295u, 0}, {true, true}, {}},
      {"loss across the wrap", {4294967294u, 2}, {true, true}, {{4294967295u, 2}}},
      {"stray far-ahead number refused", {100, 3000000000u, 101}, {true, false, true}, {}},
      {"stray far-behind number refused", {3000000000u, 5, 3000000001u}, {true, false, true}, {}},
  };
  for (const auto& c : cases) {
    ReceiveBook book;
    for (std::size_t i = 0; i < c.seqs.size(); ++i) {
      EXPECT_EQ(book.audit_packet(c.seqs[i]).has_value(), c.accepted[i]) << c.name << " #" << i;
    }
    EXPECT_EQ(book.lost_ranges(), c.ranges) << c.name;
  }
}

TEST(ReceiveBook, FollowsAPeerThatReallyJumped) {
  ReceiveBook book;
  ASSERT_TRUE(book.audit_packet(100));
  for (std::uint32_t i = 0; i < kResyncRun - 1; ++i) {
    auto r = book.audit_packet(2000000000u + i);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::ReceivedPacketOutOfWindow);
  }
  EXPECT_TRUE(book.audit_packet(2000000000u + kResyncRun - 1));
  EXPECT_EQ(book.last_valid_seq_num(), 2000000000u + kResyncRun - 1);
  EXPECT_TRUE(book.audit_packet(2000000000u + kResyncRun));
}

TEST(ReceiveBook, TrimAndReport) {
  ReceiveBook book;
  ASSERT_TRUE(book.audit_packet(10));
  ASSERT_TRUE(book.audit_packet(15));
  book.trim(13);
  EXPECT_EQ(book.lost_ranges().size(), 1u);
  book.trim(14);
  EXPECT_TRUE(book.lost_ranges().empty());
  book.trim(1000);  // beyond the last valid number: ignored
  ReceiveBook empty;
  empty.trim(5);  // nothing audited yet: ignored
  EXPECT_FALSE(empty.pulse_data().recv_ack_seq_number);

  ReceiveBook many;
  std::uint32_t s = 0;
  ASSERT_TRUE(many.audit_packet(s));
  for (int i = 0; i < 750; ++i) ASSERT_TRUE(many.audit_packet(s += 2));
  EXPECT_EQ(many.pulse_data().lost_packet_ranges.size(), 750u);
  ASSERT_TRUE(many.audit_packet(s += 2));
  auto report = many.pulse_data();
  EXPECT_TRUE(report.lost_packet_ranges.empty());
  EXPECT_EQ(report.recv_ack_seq_number, s);
}

TEST(SentBook, LostEntriesAndBytes) {
  SentBook book;
  for (std::uint32_t s = 0; s < 10; ++s) book.add_packet_entry(record(s, 100 + s, {s * 10, s * 10 + 1}));
  protocol::ReceiveBookPulseData report{9, {{2, 4}}};
  auto lost = book.lost_entries_for_recv_book(report);
  ASSERT_EQ(lost.size(), 2u);
  ASSERT_TRUE(lost.at(2));
  ASSERT_EQ(lost.at(2)->size(), 2u);
  EXPECT_EQ(lost.at(2)->at(0)->local_id, 20u);
  EXPECT_EQ(lost.at(3)->at(1)->local_id, 31u);
  // Packets 0..9 minus 2 and 3.
  std::uint64_t expected = 0;
  for (std::uint32_t s = 0; s < 10; ++s) expected += s == 2 || s == 3 ? 0 : 100 + s;
  EXPECT_EQ(book.received_bytes_from_book(0, 9, report.lost_packet_ranges), expected);
}

TEST(SentBook, PeerReportsAreBoundedByWhatIsInFlight) {
  SentBook book;
  EXPECT_TRUE(book.lost_entries_for_recv_book({5, {{0, 10}}}).empty());  // nothing sent yet
  for (std::uint32_t s = 0; s < 5; ++s) book.add_packet_entry(record(s, 10, {s}));
  // A range over the whole number space only touches the five packets in flight.
  auto lost = book.lost_entries_for_recv_book({4, {{3, 2}}});  // wraps: everything but 2
  EXPECT_EQ(lost.size(), 4u);
  EXPECT_FALSE(lost.contains(2));
  EXPECT_EQ(book.received_bytes_from_book(0, 4000000000u, {}), 0u);  // ack ahead of what was sent
  EXPECT_EQ(book.received_bytes_from_book(4000000000u, 4, {}), 50u);  // span from before the window
}

TEST(SentBook, OverwrittenSlotIsNotFound) {
  SentBook book;
  book.add_packet_entry(record(7, 10, {1}));
  book.add_packet_entry(record(7 + kSentBookCapacity, 10, {2}));
  EXPECT_EQ(book.packet_entry(7), nullptr);
  ASSERT_NE(book.packet_entry(7 + kSentBookCapacity), nullptr);
}

TEST(SentBook, MessageSlotsWrapAtCapacity) {
  SentBook book;
  for (std::uint32_t i = 0; i < kSentBookCapacity - 1; ++i) book.add_message_entry(0, SentMessageEntry{});
  book.add_packet_entry(record(1, 10, {1, 2, 3}));
  const auto* entry = book.packet_entry(1);
  ASSERT_NE(entry, nullptr);
  BufferRange range = entry->msg_range;
  EXPECT_EQ(range.next(), 59999u);
  EXPECT_EQ(range.next(), 0u);
  EXPECT_EQ(range.next(), 1u);
  EXPECT_EQ(range.next(), std::nullopt);
  EXPECT_EQ(book.get_message_entries(*entry, 1).size(), 3u);
}

TEST(LossBook, RemembersTheLast2000) {
  auto book = LossBook::new_with_capacity(2000);
  EXPECT_TRUE(book.should_deliver(5));
  book.add_delivered(5);
  EXPECT_FALSE(book.should_deliver(5));
  book.add_delivered(5);  // already there: ignored
  for (std::uint32_t i = 0; i < 1999; ++i) book.add_delivered(1000 + i);
  EXPECT_FALSE(book.should_deliver(5));
  book.add_delivered(99999);
  EXPECT_TRUE(book.should_deliver(5));
}

}  // namespace
}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
