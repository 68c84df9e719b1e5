/*
 * Remembers sent packets and their messages, and answers what a peer's report means in bytes and
 * messages. add_packet_entry writes the messages first and then the packet that points at them.
 * Report queries turn sequence numbers into offsets from the start of the in-flight window, so the
 * 32-bit wrap and ranges reaching outside the window reduce to plain comparisons. Every lookup
 * then checks the stored sequence number, because ring slots are overwritten without notice.
 */
#include "sorvik_net/runtime/datagram/bookkeeping_v2/sent_book.h"

#include <algorithm>
#include <stdexcept>

#include "sorvik_net/runtime/datagram/bookkeeping_v2/seq_arith.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {

namespace {
constexpr std::string_view kSentBookTarget = "sorvik_net::runtime::datagram::bookkeeping_v2";
// The peer's pulses name the packets looked up here.
sorvik_utils::log::RateLimit missing_packets, missing_messages, stale_messages;
}

SentBook::SentBook() : packets_(kSentBookCapacity), messages_(kSentBookCapacity) {}

// Messages have their own running number, apart from packet numbers: a packet with three messages
// uses three slots here and one in packets_. The packet's number is stamped over whatever the
// caller put in the entry, and get_message_entries relies on it to spot an overwritten slot.
std::uint32_t SentBook::add_message_entry(std::uint32_t seq_number, SentMessageEntry entry) {
  const std::uint32_t n = message_count_++;
  entry.seq_number = seq_number;
  messages_[n % kSentBookCapacity] = entry;
  return n;
}

std::vector<std::uint32_t> SentBook::add_message_entries(std::uint32_t seq_number,
                                                         std::span<const SentMessageEntry> entries) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(entries.size());
  for (const auto& e : entries) numbers.push_back(add_message_entry(seq_number, e));
  return numbers;
}

void SentBook::add_packet_entry(const SentPacketRecord& packet) {
  // The range below is built from the first and last message number, so an empty list has no valid
  // range.
  if (packet.entries.empty()) throw std::logic_error("a sent packet carries at least one message");
  auto numbers = add_message_entries(packet.seq_num, packet.entries);
  auto& slot = packets_[packet.seq_num % kSentBookCapacity];
  // Counts filled slots, not packets, so len() stops growing once every slot has been used.
  // recorded_ goes on counting.
  if (!slot) ++packets_count_;
  slot = SentPacketEntry{BufferRange(numbers.front(), numbers.back(), static_cast<std::uint16_t>(kSentBookCapacity)),
                         packet.packet_bytes, packet.seq_num};
  last_seq_ = packet.seq_num;
  ++recorded_;
}

std::uint32_t SentBook::window_size() const {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(recorded_, kSentBookCapacity));
}

// Assumes packets are recorded with consecutive numbers. Five packets ending at 9 give 5; five
// ending at 2 wrap to 4294967294.
std::uint32_t SentBook::window_start() const { return last_seq_ ? *last_seq_ - window_size() + 1 : 0; }

bool SentBook::in_flight(std::uint32_t n) const {
  // The unsigned difference rejects both sides at once: a number after the last one, such as 10
  // when the last is 9, becomes 4294967295 and fails the comparison.
  return last_seq_ && static_cast<std::uint32_t>(*last_seq_ - n) < window_size();
}

const SentPacketEntry* SentBook::packet_entry(std::uint32_t seq_number) const {
  const auto& slot = packets_[seq_number % kSentBookCapacity];
  if (!slot || slot->seq_number != seq_number) return nullptr;
  return &*slot;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> SentBook::window_pieces(
    std::span<const protocol::SeqRange> ranges) const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
  if (!last_seq_) return pieces;
  const std::uint64_t w = window_size();
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  for (const auto& r : ranges) {
    const std::uint64_t len = range_len(r);
    if (len == 0) continue;
    // An offset below w is in flight. For a window of 5 starting at 5, the range 3..7 has rs =
    // 4294967294 and re = 4294967298. It starts outside the window, and the part past 2^32 gives
    // the piece 0..2, which is packets 5 and 6.
    const std::uint64_t rs = static_cast<std::uint32_t>(r.start - window_start());
    const std::uint64_t re = rs + len;  // may exceed 2^32: the range wraps into offset 0 again
    if (rs < w) pieces.emplace_back(static_cast<std::uint32_t>(rs), static_cast<std::uint32_t>(std::min(w, re)));
    if (re > wrap) {
      const std::uint64_t hi = std::min({w, re - wrap, rs});
      if (hi > 0) pieces.emplace_back(0, static_cast<std::uint32_t>(hi));
    }
  }
  std::sort(pieces.begin(), pieces.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  for (const auto& p : pieces) {
    // Overlapping and touching pieces are joined, so a number that the peer lists several times is
    // still looked up once.
    if (!merged.empty() && p.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, p.second);
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

std::uint64_t SentBook::received_bytes_from_book(std::uint32_t from, std::uint32_t to,
                                                 std::span<const protocol::SeqRange> lost_ranges) const {
  if (!last_seq_ || seq_after(from, to)) return 0;
  const std::uint32_t ws = window_start();
  const std::uint32_t w = window_size();
  std::uint32_t hi = to - ws;
  if (hi >= w) return 0;  // the acknowledgement is not a packet in flight
  std::uint32_t lo = from - ws;
  // The order of from and to was checked above, so lo > hi can only mean that from lies before the
  // window and its offset wrapped to a large value.
  if (lo > hi) lo = 0;  // the span starts before the window: count what the book still holds
  const auto lost = window_pieces(lost_ranges);
  std::size_t li = 0;
  std::uint64_t total = 0;
  // The span is inclusive, so the exit test sits at the bottom. off and li both only move forward
  // over the sorted pieces. With the window at 100, the span 98 to 104 and 102 lost, offsets 0 to
  // 4 are walked and packets 100, 101, 103 and 104 are summed.
  for (std::uint32_t off = lo;; ++off) {
    while (li < lost.size() && lost[li].second <= off) ++li;
    const bool is_lost = li < lost.size() && lost[li].first <= off;
    if (!is_lost) {
      const std::uint32_t n = ws + off;
      if (const auto* entry = packet_entry(n)) {
        total += entry->packet_bytes;
      } else {
        missing_packets.warn(kSentBookTarget,
                             "Could not retrieve sent packet entry for total byte count for packet sequence number: {}",
                             n);
      }
    }
    if (off == hi) break;
  }
  return total;
}

std::vector<const SentMessageEntry*> SentBook::get_message_entries(const SentPacketEntry& entry,
                                                                   std::uint32_t seq_number) const {
  std::vector<const SentMessageEntry*> out;
  // Works on a copy, since next() moves the position inside the range and the stored entry must
  // not change.
  BufferRange range = entry.msg_range;
  range.rewind();
  while (auto k = range.next()) {
    const auto& slot = messages_[*k];
    if (!slot) {
      missing_messages.warn(kSentBookTarget,
                            "Failed to locate sent message entry - skipping it. Packet seq_number: {}, msg_range: {}, "
                            "invalid msg entry key: {}",
                            seq_number, range.debug(), *k);
      continue;
    }
    // The message ring can lap a packet that is still in packets_, because packets may carry
    // several messages each. Without this test a lost packet would be blamed for a newer packet's
    // messages.
    if (slot->seq_number != seq_number) {
      stale_messages.warn(
          kSentBookTarget,
          "Retrieved sent message entry without matching sequence number - skipping it.  This is likely an old packet "
          "sequence number and the message ring buffer has been updated with new entries for a newer packet. Packet "
          "seq_number: {}, msg_range: {}, invalid msg entry key: {}",
          seq_number, range.debug(), *k);
      continue;
    }
    out.push_back(&*slot);
  }
  return out;
}

std::map<std::uint32_t, LostEntries> SentBook::lost_entries_for_recv_book(
    const protocol::ReceiveBookPulseData& report) const {
  std::map<std::uint32_t, LostEntries> result;
  const std::uint32_t ws = window_start();
  for (const auto& [lo, hi] : window_pieces(report.lost_packet_ranges)) {
    for (std::uint32_t off = lo; off < hi; ++off) {
      const std::uint32_t n = ws + off;
      if (const auto* entry = packet_entry(n)) {
        // An empty list here differs from SentPacketEntryNotFound: the packet is known, but its
        // message slots now belong to newer packets.
        result.insert_or_assign(n, get_message_entries(*entry, n));
      } else {
        result.insert_or_assign(
            n, std::unexpected(BookkeepingError{BookkeepingError::Kind::SentPacketEntryNotFound, n}));
      }
    }
  }
  return result;
}

}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
