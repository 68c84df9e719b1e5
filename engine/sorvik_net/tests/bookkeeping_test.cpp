// The sent, receive and loss books.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <set>

#include "sorvik_net/runtime/datagram/bookkeeping_v2/receive_book.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/sent_book.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/seq_arith.h"

namespace sorvik_net::protocol {
// Prints ranges readably in failed expectations. GoogleTest finds it by argument-dependent lookup,
// so it must stand in the namespace of SeqRange and not in the tests' unnamed one.
void PrintTo(const SeqRange& r, std::ostream* os) { *os << r.start << ".." << r.end; }
}  // namespace sorvik_net::protocol

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {
namespace {

using protocol::Channel;
using protocol::SeqRange;

// Builds a sent packet with one message entry per id. The id comes back as local_id, which lets
// the tests recognise an entry; the other entry fields are the same throughout.
SentPacketRecord record(std::uint32_t seq, std::uint64_t bytes, std::vector<std::uint32_t> ids) {
  SentPacketRecord r{seq, bytes, {}};
  for (auto id : ids) r.entries.push_back(SentMessageEntry{0, id, Channel::Video, 3});
  return r;
}

// n, n+1, ... (count numbers, wrapping at 2^32).
std::vector<std::uint32_t> nums(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  // Unsigned addition does the wrapping: ten numbers from 4294967290 run up to 4294967295 and then
  // from 0 to 3.
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Ranges exclude their end. Comparing with != instead of < lets a range cross the wrap:
// 4294967294..2 gives 4294967294, 4294967295, 0 and 1. An inverted range would walk almost the
// whole number space, so only well-formed expected ranges belong here.
std::set<std::uint32_t> numbers_of(const std::vector<SeqRange>& ranges) {
  std::set<std::uint32_t> out;
  for (const auto& r : ranges) {
    for (std::uint32_t n = r.start; n != r.end; ++n) out.insert(n);
  }
  return out;
}

// One receive book audits the arrivals; a sent book that holds every packet from the first
// arrival to the receiver's last valid one reads the receiver's report (or a peer's own ranges).
TEST(LossBookkeeping, EdgeCases) {
  constexpr std::uint64_t kPacketBytes = 100;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> arrivals;
    std::vector<std::uint32_t> refused;      // the arrivals the receive book refuses, in order
    std::vector<SeqRange> ranges;            // its lost ranges afterwards
    std::vector<SeqRange> lost_at_sender;    // the numbers the sender turns into loss notices
    std::optional<std::vector<SeqRange>> peer_ranges = std::nullopt;  // reported instead of the book's
  };
  // In the far-jump cases the first seven numbers from 90000 are refused and the eighth in a row,
  // 90007, is accepted. The seven refused ones then count as lost, so the range runs from 101 up
  // to 90007. With another packet between the seventh and the eighth, 90007 is refused as well.
  const Case cases[] = {
      {"in order", {10, 11}, {}, {}, {}},
      {"gap", {10, 15}, {}, {{11, 15}}, {{11, 15}}},
      {"first packet any number", {500}, {}, {}, {}},
      {"duplicate of the last packet accepted again", {4, 4}, {}, {}, {}},
      {"late packet after a gap refused, range stays", {1, 3, 2}, {2}, {{2, 3}}, {{2, 3}}},
      {"reorder burst: late packets never move the book back", join({nums(0, 50), {100}, nums(50, 50), {101}}),
       nums(50, 50), {{50, 100}}, {{50, 100}}},
      {"far behind is late", {100000, 5, 100001}, {5}, {}, {}},
      {"one stray far-ahead number refused", {100, 1000000, 101}, {1000000}, {}, {}},
      // The sender still holds only its last 60,000 packets of the gap.
      {"far jump confirmed by a run is one range", join({{100}, nums(90000, 8)}), nums(90000, 7), {{101, 90007}},
       {{30008, 90007}}},
      {"an accepted packet breaks a far-ahead run", join({{100}, nums(90000, 7), {101}, {90007}}),
       join({nums(90000, 7), {90007}}), {}, {}},
      {"a late packet breaks a far-ahead run", join({{100}, nums(90000, 7), {99}, {90007}}),
       join({nums(90000, 7), {99}, {90007}}), {}, {}},
      {"wrap from 4,294,967,295 to 0 is consecutive", {4294967295u, 0}, {}, {}, {}},
      {"gap across the wrap", {4294967293u, 2}, {}, {{4294967294u, 2}}, {{4294967294u, 2}}},
      {"late packet across the wrap", {4294967294u, 1, 4294967295u}, {4294967295u}, {{4294967295u, 1}},
       {{4294967295u, 1}}},
      {"inverted peer range is empty", nums(0, 10), {}, {}, {}, {{{7, 3}}}},
      {"empty peer range", nums(0, 10), {}, {}, {}, {{{5, 5}}}},
      {"peer range across the wrap", nums(4294967290u, 10), {}, {}, {{4294967295u, 2}}, {{{4294967295u, 2}}}},
  };
  for (const auto& c : cases) {
    ReceiveBook book;
    std::vector<std::uint32_t> refused;
    std::set<std::uint32_t> delivered;
    for (const auto s : c.arrivals) {
      // Taken before the audit for the comparison below: whatever arrives, the last valid number
      // may stay or move forward but not go back. It is empty before the first packet, which has
      // nothing to compare with.
      const auto before = book.last_valid_seq_num();
      if (book.audit_packet(s)) {
        delivered.insert(s);
      } else {
        refused.push_back(s);
      }
      if (before) {
        EXPECT_TRUE(seq_at_or_before(*before, *book.last_valid_seq_num())) << c.name << " at " << s;
      }
    }
    EXPECT_EQ(refused, c.refused) << c.name;
    EXPECT_EQ(book.lost_ranges(), c.ranges) << c.name;

    SentBook sender;
    const std::uint32_t ack = *book.last_valid_seq_num();
    std::uint64_t packets = 0;
    // The end test sits after the insert because the numbers may wrap and the acknowledged packet
    // itself must be in the book. A single arrival gives one packet; 4294967295 followed by 0
    // gives two.
    for (std::uint32_t s = c.arrivals.front();; ++s) {
      sender.add_packet_entry(record(s, kPacketBytes, {s}));
      ++packets;
      if (s == ack) break;
    }
    auto report = book.pulse_data();
    // Only the ranges are replaced. The acknowledged number still comes from the receive book, so
    // it matches what the sender has sent.
    if (c.peer_ranges) report.lost_packet_ranges = *c.peer_ranges;
    std::set<std::uint32_t> lost;
    for (const auto& [n, entries] : sender.lost_entries_for_recv_book(report)) {
      ASSERT_TRUE(entries) << c.name << " " << n;
      ASSERT_EQ(entries->size(), 1u) << c.name;
      // Each packet was recorded with its own number as the message id, so this shows that the
      // entries belong to the packet reported lost.
      EXPECT_EQ(entries->front()->local_id, n) << c.name;
      lost.insert(n);
    }
    EXPECT_EQ(lost, numbers_of(c.lost_at_sender)) << c.name;
    // A peer's own ranges may name packets that did arrive, as in the case across the wrap, so
    // this check holds only for the book's reports. Both inputs are sets and therefore sorted, as
    // set_intersection requires.
    if (!c.peer_ranges) {
      std::vector<std::uint32_t> delivered_but_lost;
      std::ranges::set_intersection(delivered, lost, std::back_inserter(delivered_but_lost));
      EXPECT_EQ(delivered_but_lost, std::vector<std::uint32_t>{}) << c.name;
    }
    // Of the packets sent, at most the book's capacity can still be counted. In the "gap" case six
    // packets minus four lost leave 200 bytes; in the far jump 60,000 held minus 59,999 lost leave
    // 100.
    const std::uint64_t in_flight = std::min<std::uint64_t>(packets, kSentBookCapacity);
    EXPECT_EQ(sender.received_bytes_from_book(c.arrivals.front(), ack, report.lost_packet_ranges),
              (in_flight - lost.size()) * kPacketBytes)
        << c.name;
  }
}

TEST(ReceiveBook, TrimAndReport) {
  ReceiveBook book;
  ASSERT_TRUE(book.audit_packet(10));
  ASSERT_TRUE(book.audit_packet(15));
  // The lost numbers are 11 to 14. Trimming at 13 must keep the range because 14 is still missing;
  // trimming at 14 reaches its last number and drops it.
  book.trim(13);
  EXPECT_EQ(book.lost_ranges().size(), 1u);
  book.trim(14);
  EXPECT_TRUE(book.lost_ranges().empty());
  book.trim(1000);  // beyond the last valid number: ignored
  ReceiveBook wrapped;
  ASSERT_TRUE(wrapped.audit_packet(4294967294u));
  ASSERT_TRUE(wrapped.audit_packet(2));  // lost: 4294967295, 0, 1
  // In wrapping order 0 comes after 4294967295 but before 1, so the range still has a missing
  // number and stays.
  wrapped.trim(0);
  EXPECT_EQ(wrapped.lost_ranges().size(), 1u);
  wrapped.trim(1);
  EXPECT_TRUE(wrapped.lost_ranges().empty());
  ReceiveBook empty;
  empty.trim(5);  // nothing audited yet: ignored
  EXPECT_FALSE(empty.pulse_data().recv_ack_seq_number);

  ReceiveBook many;
  std::uint32_t s = 0;
  ASSERT_TRUE(many.audit_packet(s));
  // Each step of two skips one number and so adds one range of its own; 750 steps end at 1500 with
  // 750 ranges.
  for (int i = 0; i < 750; ++i) ASSERT_TRUE(many.audit_packet(s += 2));
  EXPECT_EQ(many.pulse_data().lost_packet_ranges.size(), 750u);
  // One range more, the 751st, and the report carries no ranges at all, though it still
  // acknowledges the newest number, 1502.
  ASSERT_TRUE(many.audit_packet(s += 2));
  auto report = many.pulse_data();
  EXPECT_TRUE(report.lost_packet_ranges.empty());
  EXPECT_EQ(report.recv_ack_seq_number, s);
}

TEST(SentBook, LostEntriesAndBytes) {
  SentBook book;
  // Sizes and ids differ for each packet, so a mix-up shows: packet 3 has 103 bytes and the ids 30
  // and 31.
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
  // The ten packets hold 1,045 bytes; without the 102 and 103 of the lost two, 840 remain.
  for (std::uint32_t s = 0; s < 10; ++s) expected += s == 2 || s == 3 ? 0 : 100 + s;
  EXPECT_EQ(book.received_bytes_from_book(0, 9, report.lost_packet_ranges), expected);
}

TEST(SentBook, PeerReportsAreBoundedByWhatIsInFlight) {
  SentBook book;
  EXPECT_TRUE(book.lost_entries_for_recv_book({5, {{0, 10}}}).empty());  // nothing sent yet
  for (std::uint32_t s = 0; s < 5; ++s) book.add_packet_entry(record(s, 10, {s}));
  // A range over the whole number space only touches the five packets in flight.
  auto lost = book.lost_entries_for_recv_book({4, {{2, 4294967295u}}});  // nearly the whole number space
  // Packets 2, 3 and 4 are the ones both in the range and in flight; 1 lies before its start.
  EXPECT_EQ(lost.size(), 3u);
  EXPECT_FALSE(lost.contains(1));
  EXPECT_EQ(book.received_bytes_from_book(0, 4000000000u, {}), 0u);  // ack ahead of what was sent
  EXPECT_EQ(book.received_bytes_from_book(4000000000u, 4, {}), 50u);  // span from before the window
}

// The two numbers lie exactly one capacity apart, so the newer packet takes the older one's slot.
// Looking up the older number must then find nothing rather than the newer packet's record.
TEST(SentBook, OverwrittenSlotIsNotFound) {
  SentBook book;
  book.add_packet_entry(record(7, 10, {1}));
  book.add_packet_entry(record(7 + kSentBookCapacity, 10, {2}));
  EXPECT_EQ(book.packet_entry(7), nullptr);
  ASSERT_NE(book.packet_entry(7 + kSentBookCapacity), nullptr);
}

TEST(SentBook, MessageSlotsWrapAtCapacity) {
  SentBook book;
  // These fill message slots 0 to 59998, leaving one before the end, so the packet's three
  // messages take slots 59999, 0 and 1.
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
  // Together with 5 these make 2,000 different numbers, which just fills the book, so 5 is still
  // remembered.
  for (std::uint32_t i = 0; i < 1999; ++i) book.add_delivered(1000 + i);
  EXPECT_FALSE(book.should_deliver(5));
  // The 2,001st number pushes out the oldest, which is 5, and it would be delivered again.
  book.add_delivered(99999);
  EXPECT_TRUE(book.should_deliver(5));
}

}  // namespace
}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
