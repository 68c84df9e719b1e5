/*
 * Checks the repair and validation of UTF-8 text, and the encoding of single code points, against
 * exact byte strings.
 */
#include "sorvik_utils/utf8.h"

#include <gtest/gtest.h>

namespace sorvik_utils::utf8 {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
    bool valid;
  };
  // These three bytes encode U+FFFD, the replacement character. The number of copies in a row is
  // the number of invalid pieces: a cut-off but well-started sequence counts once, while bytes
  // that can never belong together count one by one.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"a\xFF" "b", "a" + r + "b", false},
      {"\xC3", r, false},                    // truncated two-byte sequence
      {"\xE2\x82", r, false},                // truncated three-byte sequence is one subpart
      {"\xED\xA0\x80", r + r + r, false},    // surrogate: lead is valid, second byte is not
      {"\xC0\xAF", r + r, false},            // overlong
      {"\xF4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid(c.in), c.valid) << c.in;
  }
}

TEST(Utf8, AppendWritesOneToFourBytesAtTheirBoundaries) {
  // Values sit on both sides of each length change, such as 0x7FF with two bytes and 0x800 with
  // three. Zero needs the counted constructor, since a literal would give an empty string.
  const std::pair<char32_t, std::string> cases[] = {
      {U'\0', std::string(1, '\0')}, {0x7F, "\x7F"},         {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},       {0xFFFD, "\xEF\xBF\xBD"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [c, bytes] : cases) {
    std::string out = "x";
    append(out, c);
    EXPECT_EQ(out, "x" + bytes) << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace sorvik_utils::utf8
