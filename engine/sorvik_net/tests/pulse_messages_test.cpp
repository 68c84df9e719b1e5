// Exact bytes of the pulse records.
#include <gtest/gtest.h>

#include "sorvik_net/protocol/pulse_messages.h"
#include "support/bytes.h"

namespace sorvik_net::protocol {
namespace {

// timestamp 1.5, rtt 0.25, signal_rtt 0.125, bytes_received 0x0102
const Bytes kQuality = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0, 0, 0, 0, 0, 0xD0, 0x3F,
                        0, 0, 0, 0, 0, 0, 0xC0, 0x3F, 0x02, 0x01, 0, 0, 0, 0, 0, 0};
// Encodes pulse records and compares them byte for byte with hand-written wire images, then
// decodes the images and expects the same records back. kQ is the in-memory twin of kQuality, the
// 32-byte block found in both kinds of pulse, so the two must change together. Numbers travel low
// byte first: 0x0102 becomes 02 01.
const PulseNetworkQuality kQ{1.5, 0.25, 0.125, 0x0102};

using sorvik_net::testing::concat;

TEST(PulseMessages, StreamPulseFixture) {
  StreamPulseMessage m{kQ, PulseMessageType::Pong};
  const Bytes expected = concat({kQuality, {1, 0, 0, 0}});
  EXPECT_EQ(encode(m), expected);
  EXPECT_EQ(expected.size(), kStreamPulseLen);
  Bytes extra = expected;
  // Decoding takes the 36 bytes it needs and tolerates what follows them, so a trailing byte is no
  // error.
  extra.push_back(0xAA);
  auto back = decode_stream_pulse(extra);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(PulseMessages, DatagramPulseFixtures) {
  struct Case {
    DatagramPulseMessage message;
    Bytes wire;
  };
  // An absent option is one zero byte, a present one a 1 and four value bytes; the range count
  // takes eight. The first record is therefore 1 + 1 + 8 + 32 + 4 = 46 bytes.
  const Case cases[] = {
      {DatagramPulseMessage{std::nullopt, {std::nullopt, {}}, kQ, PulseMessageType::Ping},
       concat({{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kQuality, {0, 0, 0, 0}})},
      {DatagramPulseMessage{5, {std::nullopt, {}}, kQ, PulseMessageType::Ping},
       concat({{1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kQuality, {0, 0, 0, 0}})},
      {DatagramPulseMessage{std::nullopt, {0x01020304, {{10, 12}}}, kQ, PulseMessageType::Pong},
       concat({{0, 1, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0x0C, 0, 0, 0}, kQuality, {1, 0, 0, 0}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.message), c.wire);
    EXPECT_EQ(encoded_size(c.message), c.wire.size());
    auto back = decode_datagram_pulse(c.wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.message);
  }
  EXPECT_EQ(cases[0].wire.size(), 46u);
}

TEST(PulseMessages, LargestReportIs6054Bytes) {
  // With both options present and 750 ranges of 8 bytes the sum is 5 + 5 + 8 + 6000 + 32 + 4 =
  // 6054.
  DatagramPulseMessage m{1, {2, std::vector<SeqRange>(750, SeqRange{1, 2})}, kQ, PulseMessageType::Ping};
  EXPECT_EQ(encode(m).size(), 6054u);
}

TEST(PulseMessages, DecodeRefusals) {
  const Bytes good = encode(DatagramPulseMessage{std::nullopt, {std::nullopt, {}}, kQ, PulseMessageType::Ping});
  struct Case {
    const char* name;
    Bytes wire;
    DecodeError::Kind kind;
  };
  Bytes bad_tag = good;
  bad_tag[0] = 2;
  Bytes bad_type = good;
  // Offset 42 is the low byte of the type, after 10 bytes of empty fields and 32 of quality.
  bad_type[42] = 2;
  // Sizing a buffer from the count before checking the input would ask for 2^43 bytes.
  Bytes huge_count = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3};  // 2^40 ranges, then 3 bytes
  const Case cases[] = {
      {"one byte short", Bytes(good.begin(), good.end() - 1), DecodeError::Kind::Truncated},
      {"option tag 2", bad_tag, DecodeError::Kind::InvalidTag},
      {"msg_type 2", bad_type, DecodeError::Kind::InvalidValue},
      {"count beyond data", huge_count, DecodeError::Kind::Truncated},
      {"empty", {}, DecodeError::Kind::Truncated},
  };
  for (const auto& c : cases) {
    auto r = decode_datagram_pulse(c.wire);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
  }
  auto r = decode_datagram_pulse(bad_type);
  EXPECT_NE(r.error().text.find("variant index 0 <= i < 2"), std::string::npos);
  EXPECT_FALSE(decode_stream_pulse(Bytes(35)));
}

}  // namespace
}  // namespace sorvik_net::protocol
