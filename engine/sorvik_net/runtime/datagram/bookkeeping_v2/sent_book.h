// The sending side's record of which messages left in which packet and how large each packet was,
// in two rings of 60,000 slots. Nothing is removed; a slot is valid only while its entry carries
// the number asked for. Peer reports are bounded by what this book holds in flight: the last
// (up to) 60,000 packets recorded. No lock: the pulse state's mutex guards it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sorvik_net/protocol/channel.h"
#include "sorvik_net/protocol/pulse_messages.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/buffer_range.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/errors.h"

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {

inline constexpr std::uint32_t kSentBookCapacity = 60000;

struct SentMessageEntry {
  std::uint32_t seq_number = 0;
  std::uint32_t local_id = 0;
  protocol::Channel channel = protocol::Channel::Root;
  std::uint8_t msg_type = 0;
  friend bool operator==(const SentMessageEntry&, const SentMessageEntry&) = default;
};

struct SentPacketEntry {
  BufferRange msg_range;
  std::uint64_t packet_bytes = 0;
  std::uint32_t seq_number = 0;
};

// What the transmitter hands over for one completed packet.
struct SentPacketRecord {
  std::uint32_t seq_num = 0;
  std::uint64_t packet_bytes = 0;
  std::vector<SentMessageEntry> entries;  // packet order; at least one
};

using LostEntries = std::expected<std::vector<const SentMessageEntry*>, BookkeepingError>;

class SentBook {
 public:
  SentBook();

  void add_packet_entry(const SentPacketRecord& packet);
  std::uint32_t add_message_entry(std::uint32_t seq_number, SentMessageEntry entry);
  std::vector<std::uint32_t> add_message_entries(std::uint32_t seq_number, std::span<const SentMessageEntry> entries);

  // Bytes of the packets of the inclusive span [from, to] that arrived (not in a lost range).
  // Only numbers this book holds in flight count.
  std::uint64_t received_bytes_from_book(std::uint32_t from, std::uint32_t to,
                                         std::span<const protocol::SeqRange> lost_ranges) const;

  // For every in-flight number of the report's lost ranges: the messages its packet carried, or
  // SentPacketEntryNotFound. Numbers this side never sent or no longer holds are left out.
  // The pointers are valid while the book is unchanged.
  std::map<std::uint32_t, LostEntries> lost_entries_for_recv_book(const protocol::ReceiveBookPulseData& report) const;

  std::vector<const SentMessageEntry*> get_message_entries(const SentPacketEntry& entry, std::uint32_t seq_number) const;

  // The last number recorded, and whether n lies within the last min(recorded, 60000) numbers.
  std::optional<std::uint32_t> last_seq_number() const { return last_seq_; }
  bool in_flight(std::uint32_t n) const;
  std::size_t len() const { return packets_count_; }
  const SentPacketEntry* packet_entry(std::uint32_t seq_number) const;

 private:
  // In-flight numbers covered by the ranges, as sorted disjoint offsets from the window start.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> window_pieces(std::span<const protocol::SeqRange> ranges) const;
  std::uint32_t window_size() const;
  std::uint32_t window_start() const;

  std::vector<std::optional<SentPacketEntry>> packets_;
  std::vector<std::optional<SentMessageEntry>> messages_;
  std::uint32_t message_count_ = 0;
  std::optional<std::uint32_t> last_seq_;
  std::uint64_t recorded_ = 0;
  std::size_t packets_count_ = 0;
};

}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
