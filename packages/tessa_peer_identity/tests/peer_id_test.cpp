#include "tessa_peer_identity/peer_id.h"

#include <gtest/gtest.h>

#include <set>

namespace tessa_peer_identity {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(PeerIdText, EveryAcceptedFormDisplaysLowerCaseHyphenated) {
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10B1-426f-9247-bb680e5fe0c8",
  };
  for (auto form : forms) {
    auto id = PeerId::from_str(form);
    ASSERT_TRUE(id.has_value()) << form;
    EXPECT_EQ(id->to_string(), kCanonical) << form;
  }
}

TEST(PeerIdText, MalformedTextIsInvalidPeerId) {
  const std::string_view bad[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",     // one short
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",   // one long
      "67e5504410b1-426f-9247-bb680e5fe0c8--",   // hyphens misplaced
      "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not hex
      "URN:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "67e55044+10b1-426f-9247-bb680e5fe0c8",
      "\xff\xfe" "e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (auto text : bad) {
    auto id = PeerId::from_str(text);
    ASSERT_FALSE(id.has_value()) << text;
    EXPECT_EQ(id.error().kind(), Error::Kind::InvalidPeerId);
    EXPECT_TRUE(id.error().to_string().starts_with("Error parsing PeerId: ")) << id.error().to_string();
  }
}

TEST(PeerIdText, NewIdsAreVersionFourAndRoundTrip) {
  std::set<PeerId> seen;
  for (int i = 0; i < 64; ++i) {
    const PeerId id = PeerId::new_random();
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
    const std::string text = id.to_string();
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(PeerId::from_str(text).value(), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_FALSE(PeerId::new_random().is_nil());
  EXPECT_TRUE(PeerId().is_nil());
  EXPECT_EQ(PeerId::from_str(kCanonical)->debug_string(), "PeerId(67e55044-10b1-426f-9247-bb680e5fe0c8)");
}

TEST(PeerIdCompact, LengthPrefixedSixteenBytes) {
  const PeerId id = PeerId::from_str(kCanonical).value();
  std::vector<std::uint8_t> out;
  id.append_compact(out);
  const std::vector<std::uint8_t> expected = {16, 0, 0, 0, 0, 0, 0, 0, 0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                                              0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(PeerId::read_compact(out).value(), id);

  auto wrong_length = out;
  wrong_length[0] = 15;
  EXPECT_FALSE(PeerId::read_compact(wrong_length).has_value());
  EXPECT_FALSE(PeerId::read_compact(std::span(out).first(20)).has_value());
}

}  // namespace
}  // namespace tessa_peer_identity
