// The receiving side's record: the last valid sequence number and the gaps that never arrived,
// reported to the peer in every pulse. Numbers compare in serial arithmetic, so the wrap from
// 4,294,967,295 to 0 is consecutive. A number before the last valid one is late and refused; it
// never moves the book. A number more than kMaxSeqJump ahead is refused too, so one stray
// datagram cannot make every later packet look late; kFarJumpRun such numbers in a row, each
// after the one before, confirm that the peer moved on, and the whole gap becomes one lost
// range. No lock: the pulse state's mutex guards it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "sorvik_net/protocol/pulse_messages.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/errors.h"

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {

inline constexpr std::size_t kMaxReportedRanges = 750;
inline constexpr std::uint32_t kMaxSeqJump = 65536;
inline constexpr std::uint32_t kFarJumpRun = 8;

struct Loss {
  std::uint16_t count = 0;
  protocol::SeqRange range;
};

class ReceiveBook {
 public:
  std::expected<void, BookkeepingError> audit_packet(std::uint32_t seq_num);
  // Forgets the ranges whose last number is at or before t. A t this book never reported (no
  // packet yet, or beyond the last valid number) is ignored.
  void trim(std::uint32_t t);
  protocol::ReceiveBookPulseData pulse_data() const;

  const std::vector<protocol::SeqRange>& lost_ranges() const { return lost_ranges_; }
  std::optional<std::uint32_t> last_valid_seq_num() const { return last_valid_; }

 private:
  // Whether this far-ahead number completes a run of kFarJumpRun.
  bool confirms_far_jump(std::uint32_t seq_num);

  std::vector<protocol::SeqRange> lost_ranges_;
  std::optional<std::uint32_t> last_valid_;
  std::optional<std::uint32_t> far_last_;
  std::uint32_t far_run_ = 0;
};

class LossBook {
 public:
  static LossBook new_with_capacity(std::uint16_t capacity);
  bool should_deliver(std::uint32_t seq_num) const;
  void add_delivered(std::uint32_t seq_num);

 private:
  explicit LossBook(std::uint16_t capacity);
  std::vector<std::optional<std::uint32_t>> delivered_;
  std::uint32_t delivered_count_ = 0;
  std::uint16_t capacity_;
};

}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
