/*
 * Pins down the exact text and JSON forms of display sizes, floats, points and the two space
 * markers. Larger sets of cases sit in local tables of input and expected result, and a loop runs
 * each row through the library, so a new case is one new row. Text is compared as a whole, so a
 * change in wording, spacing or digit count fails a row. The point tests cover decoding, its error
 * messages and encoding, then feed encoded text back into the decoder to show that values survive
 * the trip.
 */
#include <gtest/gtest.h>

#include <limits>

#include "sorvik_utils/client_json.h"
#include "sorvik_utils/display.h"
#include "sorvik_utils/float_text.h"
#include "sorvik_utils/geometry/point_json.h"
#include "sorvik_utils/host_json.h"

namespace sorvik_utils {
namespace {

using client::ClientSpace;
using geometry::point::Point;
using host::HostSpace;

template <typename T>
std::string json_of(const T& value) {
  return json::encode(value).value();
}

TEST(DisplaySize, DisplayAndDebugText) {
  display::DisplaySize size{2732, 2048};
  EXPECT_EQ(size.to_string(), "2732x2048");
  EXPECT_EQ(fmt::format("{}", size), "2732x2048");
  EXPECT_EQ(fmt::format("{}", display::DisplaySize{1920, 1080}), "1920x1080");
  // Takes both ends of the unsigned 64-bit range: the maximum is 2^64 - 1, which would print as -1
  // if it passed through a signed type.
  EXPECT_EQ(fmt::format("{}", display::DisplaySize{0, std::numeric_limits<std::uint64_t>::max()}),
            "0x18446744073709551615");
  EXPECT_EQ(size.debug_text(), "DisplaySize { width: 2732, height: 2048 }");
}

TEST(FloatText, ShortestRoundTripWithTheDebugExponentRule) {
  struct Case {
    float value;
    const char* text;
  };
  // The rows fix where the notation changes. 1e-4 is still written out but 9.9e-5 takes an
  // exponent, and 1e15 is written out but 1e16 takes one. A whole number keeps ".0", negative zero
  // keeps its sign, and one third needs eight digits to read back as the same float.
  const Case cases[] = {
      {0.0f, "0.0"},      {-0.0f, "-0.0"},     {1.0f, "1.0"},         {2.5f, "2.5"},
      {0.1f, "0.1"},      {-3.75f, "-3.75"},   {1024.0f, "1024.0"},   {16777216.0f, "16777216.0"},
      {1e-4f, "0.0001"},  {9.9e-5f, "9.9e-5"}, {1.5e-5f, "1.5e-5"},   {1e16f, "1e16"},
      {1e15f, "1000000000000000.0"},           {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},  {1.0f / 3.0f, "0.33333334"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  // Comparing text rather than numbers lets the NaN row pass, since NaN is unequal to itself, and
  // tells -0.0 from 0.0, which compare equal as floats.
  for (const auto& c : cases) EXPECT_EQ(float_text::debug_f32(c.value), c.text) << c.text;
}

TEST(FloatText, PlainF64NeverUsesAnExponent) {
  EXPECT_EQ(float_text::plain_f64(2.0), "2.0");
  EXPECT_EQ(float_text::plain_f64(-0.5), "-0.5");
  EXPECT_EQ(float_text::plain_f64(1e20), "100000000000000000000.0");
  EXPECT_EQ(float_text::plain_f64(1.5e-7), "0.00000015");
  EXPECT_EQ(float_text::plain_f64(0.1), "0.1");
}

TEST(Point, DebugText) {
  EXPECT_EQ(fmt::format("{}", Point<HostSpace>{1.0f, 2.5f}), "Point { x: 1.0, y: 2.5 }");
  EXPECT_EQ(geometry::point::debug_text(Point<ClientSpace>{-0.1f, 1e20f}), "Point { x: -0.1, y: 1e20 }");
}

TEST(Point, DecodesObjectAndArrayForms) {
  struct Case {
    const char* json;
    float x, y;
  };
  // Member order does not matter, and an array is read as x then y. The last row uses integers at
  // the 64-bit limits: 18446744073709551615 has no exact float and rounds to 2^64, while
  // -9223372036854775808 is -2^63 and converts exactly.
  const Case cases[] = {
      {R"({"x":1.5,"y":-2})", 1.5f, -2.0f},
      {R"({"y":2,"x":3})", 3.0f, 2.0f},
      {R"({"x":0.1,"y":0,"z":[1,{"deep":true}]})", 0.1f, 0.0f},  // unknown members ignored
      {"[4, 5.25]", 4.0f, 5.25f},
      {R"({"x":18446744073709551615,"y":-9223372036854775808})", 18446744073709551615.0f, -9223372036854775808.0f},
  };
  for (const auto& c : cases) {
    auto p = json::decode_from<Point<HostSpace>>(c.json);
    ASSERT_TRUE(p) << c.json << ": " << p.error().text();
    EXPECT_EQ(*p, (Point<HostSpace>{c.x, c.y})) << c.json;
  }
}

TEST(Point, DecodeFailuresNameWhatWasExpected) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Keys match by exact case, so "X" counts as an unknown member and x is reported missing. A
  // short array is a length error that gives the count found, while a long one fails as trailing
  // characters. A repeated x fails even though both fields were already filled. 1e20 is reported
  // written out, without an exponent.
  const Case cases[] = {
      {R"({"y":1})", "missing field `x`"},
      {R"({"x":1})", "missing field `y`"},
      {R"({"X":1,"y":2})", "missing field `x`"},
      {R"({"x":"1","y":2})", "invalid type: string \"1\", expected f32"},
      {R"({"x":null,"y":2})", "invalid type: null, expected f32"},
      {R"({"x":true,"y":2})", "invalid type: boolean `true`, expected f32"},
      {"[1]", "invalid length 1, expected struct Point with 2 elements"},
      {"[]", "invalid length 0, expected struct Point with 2 elements"},
      {"[1,2,3]", "trailing characters"},
      {"[1,{}]", "invalid type: map, expected f32"},
      {"null", "invalid type: null, expected struct Point"},
      {"5", "invalid type: integer `5`, expected struct Point"},
      {"-5", "invalid type: integer `-5`, expected struct Point"},
      {"2.0", "invalid type: floating point `2.0`, expected struct Point"},
      {"1e20", "invalid type: floating point `100000000000000000000.0`, expected struct Point"},
      {R"({"x":1,"y":2,"x":3})", "duplicate field `x`"},
      {R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct Point"},
  };
  for (const auto& c : cases) {
    auto p = json::decode_from<Point<ClientSpace>>(c.json);
    ASSERT_FALSE(p) << c.json;
    EXPECT_EQ(p.error().message, c.message) << c.json;
  }
}

TEST(Point, EncodesShortestFloatsWithoutTheMarker) {
  struct Case {
    Point<HostSpace> p;
    const char* json;
  };
  // JSON has no NaN or infinity, so both are written as null. The decoder refuses null for a
  // coordinate, so such a point cannot be read back, and the round trip below uses finite values
  // alone.
  const Case cases[] = {
      {{1.0f, 2.5f}, R"({"x":1.0,"y":2.5})"},
      {{0.1f, -0.3f}, R"({"x":0.1,"y":-0.3})"},
      {{3.0f, 16777216.0f}, R"({"x":3.0,"y":16777216.0})"},
      {{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}, R"({"x":null,"y":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_of(c.p), c.json);
  // Every written float reads back to itself.
  for (float v : {0.1f, 1.0f / 3.0f, 123456.789f, 1e-30f, 3.4028235e38f}) {
    // Using v and -v puts both signs through the trip. The comparison afterwards is exact, so a
    // single lost digit would show.
    const std::string text = json_of(Point<HostSpace>{v, -v});
    auto back = json::decode_from<Point<HostSpace>>(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, (Point<HostSpace>{v, -v})) << text;
  }
}

TEST(SpaceMarkers, DecodeOnlyTheUnitValue) {
  EXPECT_TRUE(json::decode_from<HostSpace>("null"));
  EXPECT_TRUE(json::decode_from<ClientSpace>(" null "));
  struct Case {
    const char* json;
    const char* found;
  };
  // One row for each other kind of JSON value. The marker's own name as a string is refused too,
  // and each marker must name itself in the error, which tells the two types apart.
  const Case cases[] = {
      {"{}", "map"},           {"[]", "sequence"}, {"0", "integer `0`"},
      {"false", "boolean `false`"}, {"\"HostSpace\"", "string \"HostSpace\""},
  };
  for (const auto& c : cases) {
    auto h = json::decode_from<HostSpace>(c.json);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message, fmt::format("invalid type: {}, expected unit struct HostSpace", c.found));
    auto cl = json::decode_from<ClientSpace>(c.json);
    ASSERT_FALSE(cl);
    EXPECT_EQ(cl.error().message, fmt::format("invalid type: {}, expected unit struct ClientSpace", c.found));
  }
  EXPECT_EQ(json_of(HostSpace{}), "null");
  EXPECT_EQ(json_of(ClientSpace{}), "null");
}

}  // namespace
}  // namespace sorvik_utils
