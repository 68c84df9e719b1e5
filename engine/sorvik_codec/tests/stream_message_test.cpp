/*
 * Checks the framing that carries a byte payload as numbered pieces. A message is a five-byte
 * header followed by its data: seq and end as 16-bit numbers, high byte first, then a one-byte id.
 * break_apart cuts a payload into such messages, from_bytes reads each one back, and joining their
 * data in seq order restores the payload.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sorvik_codec/stream_message/stream_message.h"
#include "sorvik_codec/tests/byte_ramp.h"

namespace sorvik_codec::stream_message {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StreamMessage, WireFormAndDisplay) {
  const Bytes abc{0x61, 0x62, 0x63};
  const auto message = StreamMessage::make(0x0102, 0x0304, 7, abc);
  EXPECT_EQ(Bytes(message.bytes().begin(), message.bytes().end()), (Bytes{1, 2, 3, 4, 7, 0x61, 0x62, 0x63}));
  EXPECT_EQ(message.display(), "StreamMessage seq 258 end 772 id 7");
  EXPECT_EQ(Bytes(message.data().begin(), message.data().end()), abc);

  const auto back = StreamMessage::from_bytes(message.bytes());
  EXPECT_EQ(back.seq(), 0x0102);
  EXPECT_EQ(back.end(), 0x0304);
  EXPECT_EQ(back.id(), 7);
  EXPECT_EQ(Bytes(back.data().begin(), back.data().end()), abc);
}

TEST(StreamMessage, ShortInputIsTheDefaultMessage) {
  // The nines would show up in the fields if a partial header were parsed; lengths 0 to 4 give
  // zeros instead.
  const Bytes input{9, 9, 9, 9};
  for (std::size_t n = 0; n <= 4; ++n) {
    const auto message = StreamMessage::from_bytes(std::span<const std::uint8_t>(input).first(n));
    EXPECT_EQ(message.display(), "StreamMessage seq 0 end 0 id 0") << n;
    EXPECT_TRUE(message.data().empty()) << n;
    EXPECT_EQ(message.bytes().size(), kHeaderSize) << n;
  }
}

TEST(StreamMessage, EmptyPiece) {
  // Five bytes are exactly one header, the shortest input that is parsed rather than replaced by
  // the default message.
  const Bytes header{0, 1, 0, 2, 3};
  auto message = StreamMessage::from_bytes(header);
  EXPECT_EQ(message.display(), "StreamMessage seq 1 end 2 id 3");
  EXPECT_TRUE(message.data().empty());
  EXPECT_TRUE(std::move(message).owned_data().empty());
}

TEST(StreamMessage, OwnedDataKeepsOnlyThePiece) {
  const Bytes payload = test::byte_ramp(300, 13, 5);
  auto message = StreamMessage::make(4, 5, 6, payload);
  // Taken before the move, since owned_data consumes the message. The equal address below means
  // that the header was removed within the same buffer.
  const auto* storage = message.bytes().data();
  const Bytes owned = std::move(message).owned_data();
  EXPECT_EQ(owned, payload);
  EXPECT_EQ(owned.data(), storage);  // the message's own buffer, not a copy
}

TEST(StreamMessage, BreakApartCutsIntoFullPieces) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> pieces;
  };
  // An exact multiple of 2048 yields no empty last piece, and an empty payload yields no message
  // at all; 5000 is 2 × 2048 + 904.
  const Case cases[] = {
      {0, {}}, {1, {1}}, {2048, {2048}}, {2049, {2048, 1}}, {4096, {2048, 2048}}, {5000, {2048, 2048, 904}},
  };
  for (const auto& c : cases) {
    const Bytes payload = test::byte_ramp(c.bytes, 13, 5);
    const auto pieces = StreamMessage::break_apart(payload, 42);
    ASSERT_EQ(pieces.size(), c.pieces.size()) << c.bytes;
    Bytes joined;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      // What is sent is read back the same way.
      const auto received = StreamMessage::from_bytes(pieces[k].bytes());
      EXPECT_EQ(received.seq(), k) << c.bytes;
      // end holds the number of pieces, so the last seq is end − 1.
      EXPECT_EQ(received.end(), c.pieces.size()) << c.bytes;
      EXPECT_EQ(received.id(), 42) << c.bytes;
      EXPECT_EQ(received.data().size(), c.pieces[k]) << c.bytes;
      joined.insert(joined.end(), received.data().begin(), received.data().end());
    }
    EXPECT_EQ(joined, payload) << c.bytes;
  }
}

TEST(StreamMessage, AssemblerErrorTexts) {
  EXPECT_EQ(text(StreamMessageAssemblerError::Unfinished), "bitstream is unfinished");
  EXPECT_EQ(text(StreamMessageAssemblerError::NotInSequence),
            "stream message assembler received a message not in this sequence");
}

}  // namespace
}  // namespace sorvik_codec::stream_message
