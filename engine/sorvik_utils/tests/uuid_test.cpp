/*
 * Checks the layout of random UUIDs, their text form, the parser and the ordering. Generated ids
 * and one fixed value are written out and parsed back, so the writer and the parser are held to
 * each other as well as to literal text. Tables then list which spellings the parser takes and
 * which it refuses.
 */
#include "sorvik_utils/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace sorvik_utils::uuid {
namespace {

TEST(Uuid, NewV4SetsVersionAndVariantAndDiffers) {
  std::set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid id = Uuid::new_v4();
    // The upper half of byte 6 holds the version, and the top two bits of byte 8 must be binary
    // 10; the remaining bits are not checked.
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
    std::string text = id.to_string();
    // Index 14 is the first digit of byte 6: eight digits, a hyphen, four digits and a hyphen come
    // before it.
    EXPECT_EQ(text[14], '4');
    EXPECT_TRUE(seen.insert(id).second) << text;
  }
}

TEST(Uuid, TextFormIsLowerCaseHyphenatedAndRoundTrips) {
  Uuid id{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  EXPECT_EQ(id.to_string(), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(fmt::format("{}", id), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(Uuid::parse(id.to_string()), id);
  for (int i = 0; i < 100; ++i) {
    Uuid random = Uuid::new_v4();
    EXPECT_EQ(Uuid::parse(random.to_string()), random);
  }
}

TEST(Uuid, ParseAcceptsTheFourFormsInEitherCase) {
  const Uuid expected{{0x67, 0xE5, 0x50, 0x44, 0x10, 0xB1, 0x42, 0x6F, 0x92, 0x47, 0xBB, 0x68, 0x0E, 0x5F, 0xE0, 0xC8}};
  const char* accepted[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* text : accepted) EXPECT_EQ(Uuid::parse(text), expected) << text;

  // Hexadecimal digits may be in either case, but the "urn:uuid:" prefix must be lower case and
  // needs the hyphenated form after it. Surrounding space is not trimmed.
  const char* rejected[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",     // one digit short
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",   // one digit long
      "67e5504410b1-426f-9247-bb680e5fe0c8-",    // hyphens misplaced
      "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not hexadecimal
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",  // wrong brackets
      "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      " 67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const char* text : rejected) EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
}

TEST(Uuid, OrderingFollowsBytesAndNilIsAllZero) {
  Uuid low{};
  Uuid high{};
  // Only the last byte differs, so the comparison has to reach the end of the array to order the
  // two.
  high.bytes[15] = 1;
  EXPECT_LT(low, high);
  EXPECT_TRUE(low.is_nil());
  EXPECT_FALSE(high.is_nil());
  EXPECT_NE(std::hash<Uuid>{}(low), std::hash<Uuid>{}(high));
}

}  // namespace
}  // namespace sorvik_utils::uuid
