// Message header, parsing and writing of messages (the framing every transport carries).
#include <gtest/gtest.h>

#include <stdexcept>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::protocol {
namespace {

using sorvik_utils::log::advance_rate_limit_clock;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

// Counts records of exactly the Warn level, so anything else in the capture does not disturb the
// totals.
std::size_t warnings(const ScopedCapture& capture) {
  std::size_t n = 0;
  for (const auto& r : capture.records()) n += r.level == Level::Warn;
  return n;
}

// Bytes count up from `seed` and wrap after 255, so filled(8) is 1 to 8 and longer payloads repeat
// the pattern.
Bytes filled(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}

// A sink that accepts everything and also counts the calls, which shows how a message is split
// into writes.
struct LenTo : ByteSink {
  Bytes out;
  int pieces = 0;
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    ++pieces;
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  }
};

// The header is four bytes: channel, type, then the length with its low byte first. Here E8 03 is
// read as 0x03E8, which is 1000.
TEST(Framing, HeaderBytesRoundTrip) {
  const Bytes wire = {0x05, 0xFF, 0xE8, 0x03};
  ByteCursor cursor(wire);
  auto header = header_from_data_buffer(cursor);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->channel, Channel::Video);
  EXPECT_EQ(header->msg_type, 255);
  EXPECT_EQ(header->expected_message_length, 1000);
  auto back = header_bytes(*header);
  EXPECT_EQ(Bytes(back.begin(), back.end()), wire);
  EXPECT_EQ(header->debug(), "NetworkMessageHeader { channel: Video, msg_type: 255, expected_message_length: 1000 }");
}

TEST(Framing, ChannelNamesAndBytes) {
  // The position in this array is the channel's byte on the wire, so a new name belongs at the
  // end. Byte 12 is the first one refused.
  const char* names[] = {"Root", "MessageFragment", "Analytics", "StateSync", "Event", "Video",
                         "UnusedOldState", "Connectivity", "Icon", "Vexa", "Diagnostics", "AppSpecificStateSync"};
  for (std::uint8_t i = 0; i < 12; ++i) {
    auto c = channel_from_byte(i);
    ASSERT_TRUE(c);
    EXPECT_EQ(channel_name(*c), names[i]);
  }
  EXPECT_FALSE(channel_from_byte(12));
  EXPECT_FALSE(channel_from_byte(255));
  EXPECT_FALSE(root_message_type_from_byte(3));
  EXPECT_EQ(root_message_type_name(*root_message_type_from_byte(8)), "DatagramPulsePong");
}

// The channel is rejected after the whole header was read. The cursor is left at the payload byte
// 9, not at the start of a next message, so a caller cannot simply go on parsing.
TEST(Framing, InvalidChannelKeepsHeaderConsumed) {
  const Bytes wire = {12, 1, 1, 0, 9};
  ByteCursor cursor(wire);
  auto m = message_from_data_buffer(cursor);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, ProtocolError::Kind::InvalidChannel);
  EXPECT_EQ(m.error().to_string(), "Unsupported channel value: 12");
  EXPECT_EQ(m.error().debug(), "InvalidChannel(12)");
  EXPECT_EQ(cursor.remaining(), 1u);
}

// Three bytes are one too few for a header. They are consumed all the same, so the parse cannot be
// tried again on this cursor once more data arrives.
TEST(Framing, ShortHeaderEmptiesCursor) {
  const Bytes wire = {5, 1, 1};
  ByteCursor cursor(wire);
  auto m = message_from_data_buffer(cursor);
  ASSERT_FALSE(m);
  ASSERT_NE(m.error().as_message_error(), nullptr);
  EXPECT_EQ(m.error().as_message_error()->kind, NetworkMessageError::Kind::MessageHeaderReadBufferUnexpectedEOF);
  EXPECT_EQ(m.error().as_message_error()->io->message, "failed to fill whole buffer");
  EXPECT_TRUE(cursor.empty());
}

// The header announces 1000 bytes and only 600 follow. That is no error on most channels: the
// message is kept as the head of a segmented one, with a size of 4 + 600 = 604.
TEST(Framing, TruncatedMessageIsSegmentHeadExceptOnFragmentChannel) {
  Bytes wire = {0x05, 0x07, 0xE8, 0x03};
  auto body = filled(600);
  wire.insert(wire.end(), body.begin(), body.end());
  {
    ByteCursor cursor(wire);
    auto m = message_from_data_buffer(cursor);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->is_segment_head());
    EXPECT_EQ(m->size_of(), 604u);
    EXPECT_EQ(m->header.expected_message_length, 1000);
    EXPECT_TRUE(cursor.empty());
  }
  // A fragment may not itself be a segment head, so the same bytes on this channel fail. The
  // cursor is emptied in both cases.
  wire[0] = 1;  // MessageFragment
  ByteCursor cursor(wire);
  auto m = message_from_data_buffer(cursor);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().as_message_error()->kind, NetworkMessageError::Kind::MessageReadPayloadFailed);
  EXPECT_TRUE(cursor.empty());
}

// Both forms of an empty payload give the same error: a header that announces zero, and one that
// announces ten with nothing behind it.
TEST(Framing, ZeroLengthNeverParses) {
  {
    advance_rate_limit_clock(std::chrono::hours(1));  // the warnings are rate-limited: start each case afresh
    ScopedCapture capture(Level::Warn);
    const Bytes wire = {4, 1, 0, 0, 9, 9};
    ByteCursor cursor(wire);
    auto m = message_from_data_buffer(cursor);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, ProtocolError::Kind::ExpectedPayloadLengthZero);
    // The two bytes after the header are not touched.
    EXPECT_EQ(cursor.remaining(), 2u);
    EXPECT_EQ(warnings(capture), 2u);  // the length contract, then the parser
  }
  {
    advance_rate_limit_clock(std::chrono::hours(1));
    ScopedCapture capture(Level::Warn);
    const Bytes wire = {4, 1, 10, 0};
    ByteCursor cursor(wire);
    auto m = message_from_data_buffer(cursor);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind, ProtocolError::Kind::ExpectedPayloadLengthZero);
    // The announced length is valid here, so only the parser warns.
    EXPECT_EQ(warnings(capture), 1u);
  }
}

// write_into appends to the buffer, and each parse takes just the announced length: 4 + 3 bytes,
// then 4 + 1, which leaves nothing over.
TEST(Framing, BackToBackMessagesParseInTurn) {
  Bytes wire;
  write_into(NetworkMessage::make(Channel::StateSync, 1, {1, 2, 3}), wire);
  write_into(NetworkMessage::make(Channel::Event, 2, {4}), wire);
  ByteCursor cursor(wire);
  auto a = message_from_data_buffer(cursor);
  auto b = message_from_data_buffer(cursor);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, NetworkMessage::make(Channel::StateSync, 1, {1, 2, 3}));
  EXPECT_EQ(*b, NetworkMessage::make(Channel::Event, 2, {4}));
  EXPECT_TRUE(cursor.empty());
}

// The length field has 16 bits, so 65535 is the largest payload and one byte more throws. An empty
// payload can be built and only warns, although the parser would refuse it on arrival.
TEST(Framing, LengthContract) {
  EXPECT_NO_THROW(NetworkMessage::make(Channel::Video, 1, Bytes(65535)));
  EXPECT_THROW(NetworkMessage::make(Channel::Video, 1, Bytes(65536)), std::length_error);
  advance_rate_limit_clock(std::chrono::hours(1));
  ScopedCapture capture(Level::Warn);
  auto empty = NetworkMessage::make(Channel::Video, 1, {});
  EXPECT_EQ(empty.header.expected_message_length, 0);
  EXPECT_EQ(warnings(capture), 1u);
}

TEST(Framing, WriteIntoBufferAndSink) {
  auto m = NetworkMessage::make(Channel::Event, 3, filled(10));
  Bytes out;
  // The return value counts header and payload, 4 + 10.
  EXPECT_EQ(write_into(m, out), 14u);
  EXPECT_EQ(out.size(), 14u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[2], 10);
  LenTo sink;
  auto n = write_into(m, sink);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 14u);
  EXPECT_EQ(sink.out, out);
  // The sink gets the message in four calls, so it must not take one call for one message.
  EXPECT_EQ(sink.pieces, 4);
}

// A segment head carries 100 bytes but announces 3000. The header must keep the announced figure,
// since it is how the receiving side recognises a head.
TEST(Framing, SegmentHeadKeepsAnnouncedLength) {
  auto head = NetworkMessage::new_segment_head(Channel::Video, 9, 3000, filled(100));
  Bytes out;
  write_into(head, out);
  ByteCursor cursor(out);
  auto back = message_from_data_buffer(cursor);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->header.expected_message_length, 3000);
  EXPECT_EQ(back->message_payload_len(), 100u);
  EXPECT_TRUE(back->is_segment_head());
}

// The span points into this object's own bytes, so it is valid only while the object lives and
// `bytes` is not resized.
struct Lent : ForeignData {
  Bytes bytes;
  std::span<const std::uint8_t> data() const override { return bytes; }
};

TEST(Framing, ForeignAndOwnedEqualAndCloneRefused) {
  auto lent = std::make_unique<Lent>();
  lent->bytes = {1, 2, 3};
  // The message takes ownership of the lent data, so its bytes have to be filled in before this
  // move.
  auto foreign = NetworkMessage::make_foreign(Channel::Video, 1, std::move(lent));
  auto owned = NetworkMessage::make(Channel::Video, 1, {1, 2, 3});
  // Equality looks at the contents, not at who owns the bytes.
  EXPECT_EQ(foreign, owned);
  EXPECT_EQ(owned.clone(), owned);
  try {
    (void)foreign.clone();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "not implemented: Foreign data clone not supported");
  }
}

TEST(Framing, SizesAndDisplay) {
  std::vector<ServiceMessage> v;
  v.push_back(ServiceMessage::make(1, Channel::Event, 1, {1, 2, 3}));
  v.push_back(ServiceMessage::make(2, Channel::Event, 1, {1, 2, 3, 4, 5}));
  // Each message counts its header and payload, (4 + 3) + (4 + 5) = 16. The id given first to make
  // is not included.
  EXPECT_EQ(ServiceMessage::size_of_vec(v), 16u);
  EXPECT_EQ(ServiceMessage::size_of_vec({}), 0u);
  auto small = NetworkMessage::make(Channel::Event, 2, {7, 8});
  EXPECT_EQ(small.display(),
            "\n \u2937 Network Message:\n\tChannel: Event\n\tMessage Type: 2\n\tExpected Payload Len: 2\n\tActual "
            "Payload Len: 2\n\tPayload: [\n    7,\n    8,\n]");
  auto big = NetworkMessage::make(Channel::Video, 2, filled(8));
  // A longer payload shows its first five and last five bytes. With eight bytes the two parts
  // overlap, so 4 and 5 appear twice.
  EXPECT_NE(big.display().find("Payload (peek-only): [1, 2, 3, 4, 5]..[4, 5, 6, 7, 8]"), std::string::npos);
}

}  // namespace
}  // namespace sorvik_net::protocol
