/*
 * Turns pulse records into their binary form and back. The encode overloads append fields through
 * the put helpers; the decode functions run a Reader over the input, which advances one offset and
 * gives a DecodeError at the first field that is cut short or out of range. The order of the put
 * calls is the wire format, with no names or field lengths around it, so moving or adding a field
 * means changing the put side, the Reader side and the size arithmetic together. The debug methods
 * build readable text and play no part in the encoding.
 */
#include "sorvik_net/protocol/pulse_messages.h"

#include <fmt/core.h>

#include <algorithm>

namespace sorvik_net::protocol {

namespace {

// Caps the reservation in loss_data, not the list: 131072 ranges of 8 bytes are 1 MiB up front,
// and a longer list still decodes while the vector grows.
constexpr std::size_t kMaxReservedRanges = 131072;

void put(Bytes& out, const PulseNetworkQuality& q) {
  put_f64_le(out, q.timestamp);
  put_f64_le(out, q.rtt);
  put_f64_le(out, q.signal_rtt);
  put_u64_le(out, q.bytes_received);
}
void put(Bytes& out, PulseMessageType t) { put_u32_le(out, static_cast<std::uint32_t>(t)); }
// Takes 5 bytes with a value (tag 1) and 1 byte without (tag 0), so whatever follows an optional
// field has no fixed offset.
void put(Bytes& out, const std::optional<std::uint32_t>& v) {
  put_u8(out, v ? 1 : 0);
  if (v) put_u32_le(out, *v);
}
// Comes to 9 + 8N bytes without an acknowledged number and 13 + 8N with one. The count precedes
// the ranges because nothing else tells the Reader where they stop.
void put(Bytes& out, const ReceiveBookPulseData& d) {
  put(out, d.recv_ack_seq_number);
  put_u64_le(out, d.lost_packet_ranges.size());
  for (const auto& r : d.lost_packet_ranges) {
    put_u32_le(out, r.start);
    put_u32_le(out, r.end);
  }
}

// Reads fields in order; every read checks what remains.
class Reader {
 public:
  // Keeps a view, and need() hands out pointers into it, so the caller's buffer has to outlive the
  // Reader.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Claims the next n bytes. pos_ moves only after the check passes, so it never exceeds the size
  // and the subtraction cannot wrap. The error names the whole field's size, not the shortfall: a
  // 35-byte stream pulse fails on its type with "needed 4 more bytes at offset 32" although 3 are
  // left.
  std::expected<const std::uint8_t*, DecodeError> need(std::size_t n) {
    if (bytes_.size() - pos_ < n) {
      return std::unexpected(DecodeError{DecodeError::Kind::Truncated,
                                         fmt::format("truncated data: needed {} more bytes at offset {}", n, pos_)});
    }
    const auto* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::expected<std::uint32_t, DecodeError> u32() {
    auto p = need(4);
    if (!p) return std::unexpected(p.error());
    return get_u32_le(*p);
  }
  std::expected<std::uint64_t, DecodeError> u64() {
    auto p = need(8);
    if (!p) return std::unexpected(p.error());
    return get_u64_le(*p);
  }
  std::expected<double, DecodeError> f64() {
    auto p = need(8);
    if (!p) return std::unexpected(p.error());
    return get_f64_le(*p);
  }
  std::expected<std::optional<std::uint32_t>, DecodeError> opt_u32() {
    auto tag = need(1);
    if (!tag) return std::unexpected(tag.error());
    if (**tag == 0) return std::optional<std::uint32_t>{};
    // A tag is exactly 0 or 1; treating 2 as "present" would let a misaligned input go on
    // decoding.
    if (**tag != 1) {
      return std::unexpected(DecodeError{DecodeError::Kind::InvalidTag, fmt::format("invalid option tag {}", **tag)});
    }
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    return std::optional<std::uint32_t>{*v};
  }
  std::expected<PulseNetworkQuality, DecodeError> quality() {
    auto t = f64();
    if (!t) return std::unexpected(t.error());
    auto r = f64();
    if (!r) return std::unexpected(r.error());
    auto s = f64();
    if (!s) return std::unexpected(s.error());
    auto b = u64();
    if (!b) return std::unexpected(b.error());
    return PulseNetworkQuality{*t, *r, *s, *b};
  }
  std::expected<PulseMessageType, DecodeError> message_type() {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    // Checked before the cast, which would accept any u32; debug() prints every value other than
    // Ping as "Pong".
    if (*v > 1) {
      return std::unexpected(DecodeError{
          DecodeError::Kind::InvalidValue,
          fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 2", *v)});
    }
    return static_cast<PulseMessageType>(*v);
  }
  // Reads what put wrote for the same record: optional number, count, then start and end pairs.
  std::expected<ReceiveBookPulseData, DecodeError> loss_data() {
    ReceiveBookPulseData d;
    auto ack = opt_u32();
    if (!ack) return std::unexpected(ack.error());
    d.recv_ack_seq_number = *ack;
    auto count = u64();
    if (!count) return std::unexpected(count.error());
    // The count is not trusted for memory: ranges are kept only as they actually decode.
    // Nor for a reservation larger than the ranges the remaining bytes can hold (8 bytes each).
    const std::uint64_t room = (bytes_.size() - pos_) / 8;
    // The smallest of the three limits wins. With a count of 1,000,000 and 16 bytes left, room is
    // 2, so two ranges are reserved and the loop stops with Truncated at the third start.
    d.lost_packet_ranges.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>({*count, room, std::uint64_t{kMaxReservedRanges}})));
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto start = u32();
      if (!start) return std::unexpected(start.error());
      auto end = u32();
      if (!end) return std::unexpected(end.error());
      d.lost_packet_ranges.push_back(SeqRange{*start, *end});
    }
    return d;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::string opt_debug(const std::optional<std::uint32_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }

}  // namespace

std::string PulseNetworkQuality::debug() const {
  return fmt::format("PulseNetworkQuality {{ timestamp: {}, rtt: {}, signal_rtt: {}, bytes_received: {} }}", timestamp,
                     rtt, signal_rtt, bytes_received);
}

std::string ReceiveBookPulseData::debug() const {
  std::string ranges;
  // The text built so far decides the separator: empty before the first range, ", " afterwards, as
  // in "3..5, 9..10".
  for (const auto& r : lost_packet_ranges) ranges += fmt::format("{}{}..{}", ranges.empty() ? "" : ", ", r.start, r.end);
  return fmt::format("ReceiveBookPulseData {{ recv_ack_seq_number: {}, lost_packet_ranges: [{}] }}",
                     opt_debug(recv_ack_seq_number), ranges);
}

std::string DatagramPulseMessage::debug() const {
  return fmt::format("DatagramPulseMessage {{ trim_ack_seq_number: {}, loss_data: {}, network_quality: {}, msg_type: {} }}",
                     opt_debug(trim_ack_seq_number), loss_data.debug(), network_quality.debug(),
                     msg_type == PulseMessageType::Ping ? "Ping" : "Pong");
}

// The fixed 46 is two option tags (2), the range count (8), the network quality (32) and the type
// (4). With both optional numbers and two ranges the result is 46 + 4 + 4 + 16 = 70.
std::size_t encoded_size(const DatagramPulseMessage& m) {
  return 46 + (m.trim_ack_seq_number ? 4 : 0) + (m.loss_data.recv_ack_seq_number ? 4 : 0) +
         8 * m.loss_data.lost_packet_ranges.size();
}

Bytes encode(const PulseNetworkQuality& value) {
  Bytes out;
  out.reserve(32);
  put(out, value);
  return out;
}
Bytes encode(PulseMessageType value) {
  Bytes out;
  put(out, value);
  return out;
}
Bytes encode(const ReceiveBookPulseData& value) {
  Bytes out;
  // 13 assumes the optional number is present; without it the reservation is 4 bytes larger than
  // the output.
  out.reserve(13 + 8 * value.lost_packet_ranges.size());
  put(out, value);
  return out;
}
Bytes encode(const StreamPulseMessage& value) {
  Bytes out;
  // kStreamPulseLen is the 32 bytes of quality plus 4 of type, and has to follow any change to
  // either.
  out.reserve(kStreamPulseLen);
  put(out, value.network_quality);
  put(out, value.msg_type);
  return out;
}
// decode_datagram_pulse reads these four fields in the same order.
Bytes encode(const DatagramPulseMessage& value) {
  Bytes out;
  out.reserve(encoded_size(value));
  put(out, value.trim_ack_seq_number);
  put(out, value.loss_data);
  put(out, value.network_quality);
  put(out, value.msg_type);
  return out;
}

// Like the other decoders, reads from the front and leaves bytes after the last field unread,
// without an error.
std::expected<PulseNetworkQuality, DecodeError> decode_pulse_network_quality(std::span<const std::uint8_t> bytes) {
  return Reader(bytes).quality();
}
std::expected<PulseMessageType, DecodeError> decode_pulse_message_type(std::span<const std::uint8_t> bytes) {
  return Reader(bytes).message_type();
}
std::expected<ReceiveBookPulseData, DecodeError> decode_receive_book_pulse_data(std::span<const std::uint8_t> bytes) {
  return Reader(bytes).loss_data();
}
std::expected<StreamPulseMessage, DecodeError> decode_stream_pulse(std::span<const std::uint8_t> bytes) {
  // One Reader serves both fields, since the type is found at the offset where quality() stopped.
  Reader r(bytes);
  auto q = r.quality();
  if (!q) return std::unexpected(q.error());
  auto t = r.message_type();
  if (!t) return std::unexpected(t.error());
  return StreamPulseMessage{*q, *t};
}
std::expected<DatagramPulseMessage, DecodeError> decode_datagram_pulse(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  DatagramPulseMessage m;
  auto trim = r.opt_u32();
  if (!trim) return std::unexpected(trim.error());
  m.trim_ack_seq_number = *trim;
  auto loss = r.loss_data();
  if (!loss) return std::unexpected(loss.error());
  // Moved so that the range list is handed over instead of copied.
  m.loss_data = std::move(*loss);
  auto q = r.quality();
  if (!q) return std::unexpected(q.error());
  m.network_quality = *q;
  auto t = r.message_type();
  if (!t) return std::unexpected(t.error());
  m.msg_type = *t;
  return m;
}

}  // namespace sorvik_net::protocol
