/*
 * Tracks which packet sequence numbers arrived and turns the gaps into half-open lost ranges. Each
 * number goes through audit_packet, which either refuses it or moves last_valid_ forward and
 * records the gap it skipped. pulse_data then copies that state out for the peer, and trim drops
 * ranges that are no longer needed. LossBook is separate: a fixed ring of delivered numbers, asked
 * before a delivery and updated after it.
 */
#include "sorvik_net/runtime/datagram/bookkeeping_v2/receive_book.h"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

#include "sorvik_net/runtime/datagram/bookkeeping_v2/seq_arith.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {

namespace {
constexpr std::string_view kReceiveBookTarget = "sorvik_net::runtime::datagram::bookkeeping_v2";

std::string opt_debug(const std::optional<std::uint32_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }

sorvik_utils::log::RateLimit far_jumps;  // a peer decides its sequence numbers
}  // namespace

// Counts a run of far-ahead numbers. With nothing valid past 10, the numbers 100000, 100001 and so
// on return false seven times and true on the eighth. A repeat, a step back or a step of more than
// kMaxSeqJump restarts the run at 1. An empty far_last_ does the same, so callers reset only that
// field and leave far_run_ stale.
bool ReceiveBook::confirms_far_jump(std::uint32_t seq_num) {
  const bool follows = far_last_ && seq_after(seq_num, *far_last_) && seq_distance(*far_last_, seq_num) <= kMaxSeqJump;
  far_run_ = follows ? far_run_ + 1 : 1;
  far_last_ = seq_num;
  return far_run_ >= kFarJumpRun;
}

std::expected<void, BookkeepingError> ReceiveBook::audit_packet(std::uint32_t s) {
  if (last_valid_) {
    const std::uint32_t m = *last_valid_;
    const std::int64_t d = seq_distance(m, s);
    if (d < 0) {
      // A late number breaks a far-ahead run, so the run has to start again from 1.
      far_last_.reset();
      sorvik_utils::log::trace(kReceiveBookTarget,
                               "Received an out of order packet sequence number that was already considered lost.  "
                               "Last valid packet seq_number: {}, received/audited packet seq_number: {}",
                               opt_debug(last_valid_), s);
      return std::unexpected(BookkeepingError{BookkeepingError::Kind::ReceivedPacketOutOfSequentialOrder, s});
    }
    if (d > static_cast<std::int64_t>(kMaxSeqJump)) {
      if (!confirms_far_jump(s)) {
        sorvik_utils::log::debug(kReceiveBookTarget,
                                 "Received a packet sequence number implausibly far ahead of the last valid one. Last "
                                 "valid packet seq_number: {}, received/audited packet seq_number: {}",
                                 m, s);
        return std::unexpected(BookkeepingError{BookkeepingError::Kind::ReceivedPacketOutOfWindow, s});
      }
      far_jumps.warn(kReceiveBookTarget,
                     "Receive book follows the peer to sequence number {} after {} consecutive far-ahead packets; "
                     "everything after {} is lost",
                     s, kFarJumpRun, m);
    }
    if (d >= 2) {
      // The range excludes s, which did arrive: m = 10 and s = 14 give 11..14 with count 3.
      // Unsigned arithmetic carries this over the wrap: m = 4294967295 and s = 2 give 0..2 with
      // count 2. Only the range is stored; the count goes to the log line.
      Loss loss{static_cast<std::uint16_t>(s - m - 1), protocol::SeqRange{m + 1, s}};
      sorvik_utils::log::trace(kReceiveBookTarget,
                               "Packet loss detected: last_valid_seq_num: {}, audited seq_num: {}, delta: {}, Loss: Loss "
                               "{{ count: {}, range: {}..{} }}",
                               m, s, d, loss.count, loss.range.start, loss.range.end);
      lost_ranges_.push_back(loss.range);
    }
  }
  // An accepted number ends any pending far-ahead run, whether it was near or has just confirmed
  // the jump.
  far_last_.reset();
  last_valid_ = s;
  return {};
}

void ReceiveBook::trim(std::uint32_t t) {
  if (!last_valid_ || seq_after(t, *last_valid_)) {
    sorvik_utils::log::debug(kReceiveBookTarget, "Ignoring trim with {} that does not fit the receive book (last valid {})", t,
                             opt_debug(last_valid_));
    return;
  }
  const std::size_t before = lost_ranges_.size();
  // A range goes only when it is covered whole: 5..8 stays for t = 6 and goes for t = 7. The
  // length test comes first so that end - 1 is taken only from a range that holds something.
  std::erase_if(lost_ranges_, [&](const protocol::SeqRange& r) {
    return range_len(r) > 0 && seq_at_or_before(r.end - 1, t);
  });
  sorvik_utils::log::trace(kReceiveBookTarget, "lost ranges trimmed with {} \u2013 {} -> {}", t, before, lost_ranges_.size());
}

protocol::ReceiveBookPulseData ReceiveBook::pulse_data() const {
  protocol::ReceiveBookPulseData data;
  data.recv_ack_seq_number = last_valid_;
  // The ranges stay in the book when they are held back, so a later pulse carries them once trim
  // has brought the list down to the limit.
  if (lost_ranges_.size() <= kMaxReportedRanges) {
    data.lost_packet_ranges = lost_ranges_;
  } else {
    sorvik_utils::log::trace(kReceiveBookTarget,
                             "lost packet ranges len {} > {}, sending ACK only for now and deferring loss info until "
                             "later",
                             lost_ranges_.size(), kMaxReportedRanges);
  }
  return data;
}

LossBook::LossBook(std::uint16_t capacity) : delivered_(capacity), capacity_(capacity) {
  // add_delivered takes the count modulo the capacity, so zero must be refused here.
  if (capacity == 0) throw std::invalid_argument("LossBook capacity must not be 0");
}

LossBook LossBook::new_with_capacity(std::uint16_t capacity) { return LossBook(capacity); }

// Scans every slot, so the cost grows with the capacity. A number overwritten in the ring counts
// as undelivered again.
bool LossBook::should_deliver(std::uint32_t seq_num) const {
  return std::none_of(delivered_.begin(), delivered_.end(), [&](const auto& v) { return v && *v == seq_num; });
}

void LossBook::add_delivered(std::uint32_t seq_num) {
  if (!should_deliver(seq_num)) {
    sorvik_utils::log::warn(kReceiveBookTarget,
                            "Failed to add seq num to delivered loss book because it already exists in the hash: `{}`",
                            seq_num);
    return;
  }
  // Equality, not >=, logs this when the first overwrite is due and not on each one after it.
  if (delivered_count_ == capacity_) {
    sorvik_utils::log::info(kReceiveBookTarget,
                            "Loss book will wrap its ring buffer.  Older, delivered sequence numbers will begin to be "
                            "dropped.");
  }
  // With capacity 4, the fifth number lands in slot 0 and replaces the first.
  delivered_[delivered_count_ % capacity_] = seq_num;
  ++delivered_count_;
}

}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
