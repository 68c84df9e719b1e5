// The state-sync body byte for byte, its refusals, and the cutting of large change sets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sorvik_services/shared/state_sync/protocol.h"

namespace sorvik_services_shared::state_sync::protocol {
namespace {

using sorvik_net::protocol::Bytes;

// Takes ints so that values such as 0xFF can be listed without casts; each one is narrowed to a
// single byte.
Bytes bytes(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}
// Copies the text alone, with no length and no terminator, so the caller has to write the eight
// length bytes first.
void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

TEST(StateSyncBody, EncodesByteForByte) {
  // The layout is an eight-byte little-endian entry count, then for each entry a key length, the
  // key, a value length and the value, with lengths of eight bytes as well. Here that is 8 + 8 + 7
  // + 8 + 1 = 32.
  Bytes counter = bytes({1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0});
  append(counter, "counter");
  for (int b : {1, 0, 0, 0, 0, 0, 0, 0}) counter.push_back(static_cast<std::uint8_t>(b));
  append(counter, "5");
  ASSERT_EQ(counter.size(), 32u);

  Bytes two = bytes({2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  append(two, "a");
  for (int b : {4, 0, 0, 0, 0, 0, 0, 0}) two.push_back(static_cast<std::uint8_t>(b));
  append(two, "true");
  for (int b : {3, 0, 0, 0, 0, 0, 0, 0}) two.push_back(static_cast<std::uint8_t>(b));
  append(two, "b.c");
  for (int b : {2, 0, 0, 0, 0, 0, 0, 0}) two.push_back(static_cast<std::uint8_t>(b));
  // An empty text value still carries its two quote characters, so the length written before it is
  // 2 and not 0.
  append(two, "\"\"");

  struct Case {
    const char* name;
    SyncMessage message;
    Bytes body;
  };
  const std::vector<Case> cases = {
      {"empty map", {}, bytes({0, 0, 0, 0, 0, 0, 0, 0})},
      {"counter example", {{"counter", "5"}}, counter},
      {"two entries", {{"a", "true"}, {"b.c", "\"\""}}, two},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.message), c.body) << c.name;
    auto decoded = decode(c.body);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(*decoded, c.message) << c.name;
  }
}

TEST(StateSyncBody, ReadingRules) {
  auto counter = encode({{"counter", "5"}});
  auto trailing = counter;
  trailing.push_back(0xFF);
  trailing.push_back(0x01);
  EXPECT_EQ(*decode(trailing), (SyncMessage{{"counter", "5"}})) << "trailing bytes are ignored";

  // Two entries under one key: the last one stays.
  Bytes dup = bytes({2, 0, 0, 0, 0, 0, 0, 0});
  // A map cannot hold one key twice, so the body is put together by hand: both one-entry bodies
  // lose their own eight-byte count and follow the count of 2 written above.
  for (std::string_view v : {"1", "2"}) {
    auto one = encode({{"k", std::string(v)}});
    dup.insert(dup.end(), one.begin() + 8, one.end());
  }
  EXPECT_EQ(*decode(dup), (SyncMessage{{"k", "2"}}));

  struct Refused {
    const char* name;
    Bytes body;
    DecodeError::Kind kind;
  };
  // 0xC3 starts a two-byte UTF-8 sequence, but the key length of 1 ends the key right after it.
  Bytes bad_utf8 = bytes({1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xC3, 1, 0, 0, 0, 0, 0, 0, 0, '1'});
  // The key length is the largest 64-bit number. Adding it to a read position would wrap around,
  // so the refusal has to hold for lengths that such a sum would let through.
  Bytes huge_len = bytes({1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const std::vector<Refused> refused = {
      {"no count", bytes({1, 0, 0}), DecodeError::Kind::UnexpectedEnd},
      {"count without entries", bytes({1, 0, 0, 0, 0, 0, 0, 0}), DecodeError::Kind::UnexpectedEnd},
      {"value cut short", Bytes(counter.begin(), counter.end() - 1), DecodeError::Kind::UnexpectedEnd},
      {"key length past the end", huge_len, DecodeError::Kind::UnexpectedEnd},
      {"key not UTF-8", bad_utf8, DecodeError::Kind::InvalidUtf8},
  };
  for (const auto& r : refused) {
    auto decoded = decode(r.body);
    ASSERT_FALSE(decoded) << r.name;
    EXPECT_EQ(decoded.error().kind, r.kind) << r.name;
  }
}

TEST(StateSyncBody, MessageTypes) {
  EXPECT_EQ(*message_type_from_u8(1), MessageType::InitialState);
  EXPECT_EQ(*message_type_from_u8(2), MessageType::Update);
  EXPECT_EQ(*message_type_from_u8(3), MessageType::Verify);
  // 0 and 4 are the neighbours of the valid range 1 to 3, and 255 is the largest value the byte
  // can hold.
  for (int v : {0, 4, 255}) {
    auto t = message_type_from_u8(static_cast<std::uint8_t>(v));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), "MessageType value is invalid");
  }
}

TEST(StateSyncBody, LargeChangeSetsAreCutIntoBodiesThatFit) {
  SyncMessage big;
  // One such entry takes 16 bytes of lengths, 6 of key and 3000 of value, 3022 in all, so the
  // forty come to 120,880 bytes before any count.
  for (int i = 0; i < 40; ++i) big.emplace(fmt::format("key.{:02}", i), std::string(3000, 'x'));
  // The value alone is as long as a whole body, so with its key, lengths and count it can fit in
  // none and must be reported as dropped.
  big.emplace("too.large", std::string(kMaxBody, 'y'));
  auto split = split_to_fit(big);
  EXPECT_EQ(split.dropped, std::vector<std::string>{"too.large"});
  ASSERT_GE(split.parts.size(), 2u);
  SyncMessage joined;
  for (const auto& p : split.parts) {
    EXPECT_LE(encode(p).size(), kMaxBody);
    joined.insert(p.begin(), p.end());
  }
  big.erase("too.large");
  EXPECT_EQ(joined, big);

  // The largest entry that fits alone.
  const std::string key = "k";
  // 8 bytes go to the count, 16 to the two lengths and 1 to the key; the value fills the rest,
  // which makes the body exactly kMaxBody. One byte more would have to be dropped.
  SyncMessage edge{{key, std::string(kMaxBody - 8 - 16 - key.size(), 'z')}};
  auto one = split_to_fit(edge);
  ASSERT_EQ(one.parts.size(), 1u);
  EXPECT_TRUE(one.dropped.empty());
  EXPECT_EQ(encode(one.parts[0]).size(), kMaxBody);

  EXPECT_EQ(split_to_fit({}).parts.size(), 1u) << "an empty set is still one (empty) body";
}

}  // namespace
}  // namespace sorvik_services_shared::state_sync::protocol
