/*
 * Turns the messages of received packets into complete messages. consume_msg_batch feeds them one
 * by one to process_message, which passes a plain message through, opens a pending chain on a
 * segment head, or hands a continuation to add_segment; that returns the joined message once the
 * payload bytes reach the length given in the head. Whatever breaks a chain clears it through
 * reset() and comes back as a ReceiverError, whose kind tells consume_msg_batch whether to try the
 * message again. Packets must be fed in sequence order, since a chain accepts just the next
 * number.
 */
#include "sorvik_net/runtime/datagram/receiver.h"

#include <fmt/core.h>

#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram {

namespace {
constexpr std::string_view kReceiverTarget = "sorvik_net::runtime::datagram::receiver";
// Starting capacity of a chain, not a limit: a longer chain makes the vector grow.
constexpr std::size_t kReservedSegments = 45;
using protocol::Channel;
using protocol::NetworkMessage;
using protocol::ReceiverError;
using Kind = protocol::ReceiverError::Kind;
sorvik_utils::log::RateLimit misplaced_segments;  // a peer decides the segment indices
}  // namespace

std::string PendingSegment::debug() const {
  return fmt::format("PendingSegment {{ msg: {}, is_head: {}, seq_num: {} }}", msg.display(), is_head, seq_num);
}

std::string PendingSegment::display() const {
  // In a continuation msg_type holds the segment index, but in the head it is the type of the
  // whole message, so counting starts at 1 there. The index is one byte and wraps: after 255 comes
  // 0.
  const std::uint8_t next_index = is_head ? 1 : static_cast<std::uint8_t>(msg.header.msg_type + 1);
  return fmt::format("Segment {}, {}, {}, next-expected_seq_num: {}, next-expected-segment-index: {}",
                     is_head ? "*HEAD*" : "",
                     is_head ? fmt::format("Canonical msg_type (idx 0): {}", msg.header.msg_type)
                             : fmt::format("Segment Index: {}", msg.header.msg_type),
                     msg.display(), static_cast<std::uint32_t>(seq_num + 1), next_index);
}

std::string AssemblerState::to_string() const {
  if (pending_.empty()) return "Idle";
  return fmt::format("Processing `{}` Segments: ", pending_.size());
}

Receiver::Receiver() = default;

std::string Receiver::display() const {
  std::string segments;
  for (std::size_t i = 0; i < assembler_state_.pending_.size(); ++i) {
    if (i) segments += ",";
    segments += assembler_state_.pending_[i].display();
  }
  std::span<const std::uint8_t> valid(sock_data_buffer_.data(), sock_data_len_);
  return fmt::format("Assembler State: {}, {}, sock_data_buffer {}: {}", assembler_state_.to_string(), segments,
                     valid.size() > 5 ? " (peek-only)" : "", protocol::peek_bytes(valid));
}

std::string Receiver::pending_debug() const {
  std::string out = "[";
  for (std::size_t i = 0; i < assembler_state_.pending_.size(); ++i) {
    out += (i ? ", " : "") + assembler_state_.pending_[i].debug();
  }
  return out + "]";
}

// Handles a message that does not fit the state. While idle that is a stray continuation, refused
// as ignored; otherwise a non-continuation has come in mid-chain, and the chain is dropped. The
// message travels inside the error, so consume_msg_batch can process it afresh.
ReceiverError Receiver::new_assembler_state_for_unexpected_msg(NetworkMessage m) {
  if (!assembler_state_.is_processing_segments()) {
    auto text = fmt::format("Message assembler received unexpected message {} - receiver: {}", m.display(), display());
    sorvik_utils::log::trace(kReceiverTarget, "{}", text);
    return ReceiverError::with_message(Kind::IgnoredUnexpectedSegmentMessage, std::move(m), std::move(text));
  }
  // The text quotes the pending chain, so it has to be built before reset() empties it.
  auto text = fmt::format(
      "Message assembler received unexpected non-segmented message {} \u2013 receiver {} - pending message segment "
      "will be abandoned.  Pending message segment head: Some({}), pending segments: {}",
      m.display(), display(), assembler_state_.pending_.front().debug(), pending_debug());
  sorvik_utils::log::trace(kReceiverTarget, "{}", text);
  reset();
  return ReceiverError::with_message(Kind::AbandonedSegmentReassembly, std::move(m), std::move(text));
}

// Needs a non-empty chain, because back() on an empty vector is undefined; process_message checks
// this first.
std::expected<std::optional<NetworkMessage>, ReceiverError> Receiver::add_segment(NetworkMessage m, std::uint32_t s) {
  auto& pending = assembler_state_.pending_;
  const PendingSegment& last = pending.back();
  // Each piece needs its own packet, directly after the previous one: after 7 just 8 fits, and a
  // second piece in packet 7 is refused. The unsigned sum wraps from 4294967295 to 0.
  const std::uint32_t expected_seq = last.seq_num + 1;
  if (s != expected_seq) {
    auto text = fmt::format(
        "Network receiver assembler detected an out of sequence segment packet sequence number \u2013 wow that's a "
        "mouth full. Pending segment sequence will be abandoned.  Pending segments: {}, attemped to add new segment: "
        "{}, expected seq_num: {} but found: {}",
        pending_debug(), m.display(), expected_seq, s);
    sorvik_utils::log::trace(kReceiverTarget, "{}", text);
    reset();
    // This kind makes consume_msg_batch retry the continuation. With the chain gone it is then
    // refused as ignored, and that is the error the caller gets.
    return std::unexpected(ReceiverError::with_message(Kind::AbandonedSegmentReassembly, std::move(m), std::move(text)));
  }
  const std::uint8_t expected_index = last.is_head ? 1 : static_cast<std::uint8_t>(last.msg.header.msg_type + 1);
  if (m.header.msg_type != expected_index) {
    auto text = fmt::format(
        "Network receiver assembler detected an out of sequence segment index. Pending segment sequence will be "
        "abandoned.  Pending segments: {}, new segment: {}, expected segment index: {} but found: {}, seq_num: {}",
        pending_debug(), m.display(), expected_index, m.header.msg_type, s);
    misplaced_segments.error(kReceiverTarget, "{}", text);
    reset();
    // The chain is gone here too, but this kind gets no second try: the error goes straight into
    // the results.
    return std::unexpected(
        ReceiverError::with_message(Kind::IgnoredUnexpectedSegmentMessage, std::move(m), std::move(text)));
  }
  // A running total: re-summing the chain for every piece would make a peer's stream of one-byte
  // pieces cost time quadratic in their number.
  assembler_state_.pending_bytes_ += m.message_payload_len();
  // The push may move the vector's storage, so `last` must not be used from here on. The payload
  // length was added above because m is moved from here.
  pending.push_back(PendingSegment{std::move(m), false, s});

  const std::size_t sum = assembler_state_.pending_bytes_;
  const std::size_t expected_len = pending.front().msg.header.expected_message_length;
  // A head of 1000 bytes announcing 2500, then a piece of 1000, gives 2000: the empty result means
  // "keep waiting". Another 500 reaches 2500 and falls through to the join.
  if (sum < expected_len) return std::optional<NetworkMessage>{};
  if (sum > expected_len) {
    NetworkMessage head = std::move(pending.front().msg);
    reset();
    return std::unexpected(ReceiverError::with_message(
        Kind::AbandonedSegmentReassembly, std::move(head),
        "Pending assembler total length is greater than expected length of the canonical message.  Something has gone "
        "seriously wrong."));
  }
  protocol::Bytes whole;
  whole.reserve(expected_len);
  for (const auto& seg : pending) {
    auto bytes = seg.msg.message_payload_slice();
    whole.insert(whole.end(), bytes.begin(), bytes.end());
  }
  // Channel and type come from the head, as continuations carry the fragment channel and an index
  // instead. Both are copied out before reset() destroys the chain.
  const auto channel = pending.front().msg.header.channel;
  const auto type = pending.front().msg.header.msg_type;
  reset();
  return std::optional<NetworkMessage>{NetworkMessage::make(channel, type, std::move(whole))};
}

std::expected<std::optional<NetworkMessage>, ReceiverError> Receiver::process_message(NetworkMessage m,
                                                                                      std::uint32_t s) {
  const bool continuation = m.header.channel == Channel::MessageFragment;
  const bool pending = assembler_state_.is_processing_segments();
  // A continuation needs an open chain and anything else needs an idle state, so a mismatch either
  // way is refused.
  if (continuation != pending) return std::unexpected(new_assembler_state_for_unexpected_msg(std::move(m)));
  if (continuation) return add_segment(std::move(m), s);
  if (m.is_segment_head()) {
    // reset() asks for the storage to be given back, so each new chain reserves again.
    assembler_state_.pending_.reserve(kReservedSegments);
    assembler_state_.pending_bytes_ = m.message_payload_len();
    assembler_state_.pending_.push_back(PendingSegment{std::move(m), true, s});
    return std::optional<NetworkMessage>{};
  }
  return std::optional<NetworkMessage>{std::move(m)};
}

std::vector<ReceiveResult> Receiver::consume_msg_batch(std::vector<NetworkMessage> messages, std::uint32_t s) {
  std::vector<ReceiveResult> out;
  out.reserve(messages.size());
  for (auto& m : messages) {
    auto r = process_message(std::move(m), s);
    if (r) {
      if (*r) out.emplace_back(std::move(**r));
      continue;
    }
    // The retry goes one level deep: the paths giving this kind have run reset(), and an idle
    // state cannot produce it again. A plain message arriving mid-chain is thus delivered, and the
    // lost chain leaves just trace output.
    if (r.error().kind == Kind::AbandonedSegmentReassembly) {
      std::vector<NetworkMessage> again;
      again.push_back(std::move(r.error().message));
      for (auto& entry : consume_msg_batch(std::move(again), s)) out.push_back(std::move(entry));
      continue;
    }
    sorvik_utils::log::trace(kReceiverTarget, "Network receiver failed to process and consume unexpected msg with reason. {}",
                             r.error().debug());
    out.emplace_back(std::unexpected(std::move(r.error())));
  }
  return out;
}

}  // namespace sorvik_net::runtime::datagram
