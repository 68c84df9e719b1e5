/*
 * Checks the string helpers against fixed inputs and exact outputs: hex and digests, case
 * conversion, colour components, key paths and the removal of nulls. Where many inputs share one
 * rule, a table drives the checks and the input is printed on failure. Colour outputs are preset
 * to values outside 0 to 1, so an untouched output differs from a written zero. Rejected colours
 * are checked through both the return value and the captured log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Foundation/qx_string_utils.h"
#include "sorvik_utils/log.h"

namespace qx_string_utils_test {

namespace fx = framework::foundation;
using sorvik_utils::json::Array;
using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

TEST(StringUtils, HexAndDigests) {
  EXPECT_EQ(fx::hexString(std::vector<std::uint8_t>{0x0A, 0xFF}), "0AFF");
  EXPECT_EQ(fx::hexString({}), "");
  // The published digests of "" and "abc".
  EXPECT_EQ(fx::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(fx::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // sha1 yields bytes that hexString writes in upper case, while md5 already returns lower-case
  // text.
  EXPECT_EQ(fx::hexString(fx::sha1("")), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(fx::hexString(fx::sha1("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // Up to the first zero byte, as a C string is read.
  EXPECT_EQ(fx::md5(std::string("abc\0def", 7)), fx::md5("abc"));
}

// Letters after the first of a part are lowered ("ab_CD" gives "abCd") and empty parts between
// underscores vanish. A leading underscore is different: the expected result is the empty string.
TEST(StringUtils, CaseConversions) {
  struct Case {
    const char* in;
    bool capitalize;
    const char* out;
  };
  for (const auto& c : std::vector<Case>{{"keypath_name_x", false, "keypathNameX"},
                                         {"keypath_name_x", true, "KeypathNameX"},
                                         {"ab_CD", false, "abCd"},
                                         {"a__b", false, "aB"},
                                         {"_leading", true, ""},
                                         {"trailing_", false, "trailing"},
                                         {"", true, ""}}) {
    EXPECT_EQ(fx::snakeToCamelCase(c.in, c.capitalize), c.out) << c.in;
  }
  // An underscore goes before each ASCII capital, even the first, so "Foo" becomes "_foo" and does
  // not convert back through snakeToCamelCase. The capital in "Ärger" is not ASCII and stays.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"fooBarX", "foo_bar_x"}, {"Foo", "_foo"}, {"plain", "plain"},
           // Non-ASCII passes unchanged as UTF-8.
           {"grüßeWelt", "grüße_welt"}, {"Ärger", "Ärger"}}) {
    EXPECT_EQ(fx::camelToSnakeCase(in), out) << in;
  }
  EXPECT_TRUE(fx::safeContainsString("drawing.pressure", "pressure"));
  EXPECT_FALSE(fx::safeContainsString("drawing", "pressure"));
}

TEST(StringUtils, Colours) {
  float r = -1, g = -1, b = -1;
  ASSERT_TRUE(fx::getRed("FF8000", &r, &g, &b));
  EXPECT_FLOAT_EQ(r, 1.0f);
  // 0x80 is 128, and 128 / 255 is about 0.502.
  EXPECT_NEAR(g, 128.0 / 255.0, 1e-6);
  EXPECT_FLOAT_EQ(b, 0.0f);
  ASSERT_TRUE(fx::darkenStateGetRed("ff8000", &r, &g, &b));
  EXPECT_FLOAT_EQ(r, 0.6f);
  // Each non-black component is scaled by 0.6: 0.502 * 0.6 is about 0.301.
  EXPECT_NEAR(g, 0.301, 0.001);
  EXPECT_FLOAT_EQ(b, 0.0f);
  // Black would stay at 0 if scaled, so it is lifted to 0.4 instead. The null green pointer shows
  // that a component may be left out.
  ASSERT_TRUE(fx::darkenStateGetRed("000000", &r, nullptr, &b));
  EXPECT_FLOAT_EQ(r, 0.4f);
  EXPECT_FLOAT_EQ(b, 0.4f);
  sorvik_utils::log::ScopedCapture capture;
  for (const char* bad : {"FF800", "FF80000", "GG8000", "FF 800", ""}) {
    r = 7;
    EXPECT_FALSE(fx::getRed(bad, &r, &g, &b)) << bad;
    EXPECT_FALSE(fx::darkenStateGetRed(bad, &r, &g, &b)) << bad;
    EXPECT_EQ(r, 7) << bad;
  }
  // Five bad strings through two functions make ten lines, so darkenStateGetRed logs a failure
  // once, not twice.
  EXPECT_EQ(capture.count("failed to get color components"), 10u);
}

TEST(StringUtils, KeypathsAndNulls) {
  EXPECT_EQ(fx::possibleKeypathPrefixes("a.b.c"), (std::vector<std::string>{"a", "a.b", "a.b.c"}));
  EXPECT_EQ(fx::possibleKeypathPrefixes("plain"), (std::vector<std::string>{"plain"}));
  // Nulls go at the top level and inside nested objects, while a null inside an array stays, since
  // removing it would shift the later elements.
  const Object input = {{"a", Value()},
                        {"b", Object{{"c", Value()}, {"d", Value(1)}}},
                        {"e", Array{Value()}}};
  const Object expected = {{"b", Object{{"d", Value(1)}}}, {"e", Array{Value()}}};
  EXPECT_EQ(fx::dictionaryByRemovingNulls(input), expected);
}

}  // namespace qx_string_utils_test
