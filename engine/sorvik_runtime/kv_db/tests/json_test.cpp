/*
 * Checks the JSON layer in both directions against exact texts. The encoding side covers float
 * printing, escapes, member order and refused values; the decoding side covers what is accepted,
 * how it converts, and the message and column of a refusal. enc and err carry most of the typed
 * checks: one expects success and returns the text, the other expects failure and returns the
 * message. Rect and its codec supply a record type for the tests of object and array forms.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/json/float_text.h"
#include "sorvik_runtime/kv_db/kv.h"

namespace sorvik_utils::json {
namespace {

using kv_db::KvDb;

template <typename T>
std::string enc(const T& v) {
  std::string out;
  // encode_into returns a failure text or nothing, so an empty optional means success.
  EXPECT_FALSE(encode_into(out, v).has_value());
  return out;
}

template <typename T>
std::string err(std::string_view bytes) {
  auto r = decode_from<T>(bytes);
  EXPECT_FALSE(r.has_value()) << bytes;
  // EXPECT_FALSE does not stop the function, and error() must not be called on a result that holds
  // a value. An unexpected success therefore returns an empty string, which the caller's
  // comparison rejects.
  return r ? std::string() : r.error().text();
}

TEST(FloatText, StoredFloatTexts) {
  struct Case {
    float f32;
    const char* text;
  };
  // A 32-bit float prints in plain notation from 1e-6 to 1e12 and with an exponent at 1e-7 and
  // 1e13. The digits are the shortest that identify the float, padded with zeros: 1.2345678e9f is
  // really 1234567808 but prints as 1234567800.0.
  const Case cases[] = {
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {0.00001f, "0.00001"},
      {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {100.0f, "100.0"},
      {12.5f, "12.5"},
      {1e20f, "1e20"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-2.75f, "-2.75"},
      {1.2345678e9f, "1234567800.0"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text::f32(c.f32), c.text) << c.text;

  struct Case64 {
    double f64;
    const char* text;
  };
  // The limits differ from the 32-bit ones: plain notation reaches down to 1e-5 and up past
  // 9.5e15, so 0.000001 prints as 1e-6 here and as 0.000001 for a float.
  const Case64 cases64[] = {
      {1.0, "1.0"},         {0.25, "0.25"},          {1e-7, "1e-7"},
      {0.0001, "0.0001"},   {0.00001, "0.00001"},    {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {9.5e15, "9500000000000000.0"},
      {0.1, "0.1"},         {123456.789, "123456.789"}, {-1.5e300, "-1.5e300"},
  };
  for (const auto& c : cases64) EXPECT_EQ(float_text::f64(c.f64), c.text) << c.text;
}

TEST(FloatText, EveryTextReadsBackToTheSameFloat) {
  // 16777217 is 2^24 + 1, which a float cannot hold; the literal is already rounded to 16777216
  // before it is printed. 1e-38f is below the smallest normal float and covers subnormals.
  for (float f : {0.1f, 1.0f / 3.0f, 16777217.0f, 1e-38f, 7.006e-30f, 123.456f}) {
    auto back = decode_from<float>(float_text::f32(f));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, f);
  }
}

TEST(Writer, StringEscapes) {
  EXPECT_EQ(enc(std::string("a\"b\\c")), R"("a\"b\\c")");
  EXPECT_EQ(enc(std::string("\b\t\n\f\r")), R"("\b\t\n\f\r")");
  EXPECT_EQ(enc(std::string("\x01\x1f")), R"("\u0001\u001f")");
  EXPECT_EQ(enc(std::string("/\x7f caf\xC3\xA9")), "\"/\x7f caf\xC3\xA9\"");
  // Built by count, since a string made from a literal would end at the zero byte.
  EXPECT_EQ(enc(std::string(1, '\0')), R"("\u0000")");
}

TEST(Writer, BuiltInKinds) {
  EXPECT_EQ(enc(true), "true");
  EXPECT_EQ(enc(std::uint8_t{255}), "255");
  EXPECT_EQ(enc(std::int32_t{-42}), "-42");
  EXPECT_EQ(enc(std::uint32_t{4000000000u}), "4000000000");
  EXPECT_EQ(enc(std::optional<std::string>{}), "null");
  EXPECT_EQ(enc(std::optional<std::string>{"x"}), R"("x")");
  // Bytes are written as an array of numbers, not as a string.
  EXPECT_EQ(enc(std::vector<std::uint8_t>{0, 7, 255}), "[0,7,255]");
  EXPECT_EQ(enc(std::vector<std::uint8_t>{}), "[]");
  EXPECT_EQ(enc(std::map<std::string, std::int32_t>{{"b", 2}, {"a", 1}}), R"({"a":1,"b":2})");
  EXPECT_EQ(enc(std::vector<std::vector<float>>{{1.0f}, {}}), "[[1.0],[]]");
}

TEST(Writer, NonFiniteFloatIsRefused) {
  for (float f : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    std::string out;
    auto failure = encode_into(out, f);
    ASSERT_TRUE(failure.has_value());
    // JSON has no text for these values, so the encoding fails instead of writing a substitute
    // such as null.
    EXPECT_NE(failure->find("cannot be stored"), std::string::npos);
  }
  auto e = KvDb::encode(std::numeric_limits<float>::quiet_NaN());
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(kv_db::error::Error(e.error()).text(), "error serializing data: float value NaN cannot be stored");
}

TEST(Value, CompactSortedAndIndented) {
  auto v = reader::parse(R"( {"b": {"y": 1, "x": [true, null, -3, 2.5e0]}, "a": "s", "A": {}} )");
  ASSERT_TRUE(v.has_value());
  std::string compact;
  ASSERT_TRUE(value::write(compact, *v, Format::Compact));
  EXPECT_EQ(compact, R"({"A":{},"a":"s","b":{"x":[true,null,-3,2.5],"y":1}})");
  std::string indented;
  ASSERT_TRUE(value::write(indented, *v, Format::Indented));
  // Two spaces per level, one element per line and no final newline; an empty object stays closed
  // up as {}.
  EXPECT_EQ(indented,
            "{\n  \"A\": {},\n  \"a\": \"s\",\n  \"b\": {\n    \"x\": [\n      true,\n      null,\n      -3,\n"
            "      2.5\n    ],\n    \"y\": 1\n  }\n}");
}

TEST(Value, NumbersKeepTheirKind) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Integers stay integers while they fit 64 bits: 2^64 - 1 and -2^63 print unchanged, and one
  // step beyond either becomes a double. "-0" turns into a float because no integer holds a
  // negative zero, and an exponent makes "1E2" a float too. "1e-400" underflows to 0.0 and is
  // accepted, unlike an overflow.
  const Case cases[] = {
      {"0", "0"},
      {"-0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1E2", "100.0"},
      {"1e-400", "0.0"},
      {"2.50", "2.5"},
  };
  for (const auto& c : cases) {
    auto v = reader::parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    std::string out;
    value::write(out, *v, Format::Compact);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Reader, SyntaxErrorTexts) {
  struct Case {
    const char* in;
    const char* text;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"5 6", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"007", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto v = reader::parse(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().text(), c.text) << c.in;
  }
}

TEST(Reader, StringEscapesDecode) {
  auto v = decode_from<std::string>(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Reader, NestingBudget) {
  // 127 levels are the most that parse accepts, and decoding through KvDb has the same limit.
  EXPECT_TRUE(reader::parse(nested_arrays(127)).has_value());
  auto deep = reader::parse(nested_arrays(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_TRUE(KvDb::decode<Value>(nested_arrays(127)).has_value());
  EXPECT_FALSE(KvDb::decode<Value>(nested_arrays(128)).has_value());
  // Skipping does not take from the budget.
  const std::string deep_skip = nested_arrays(5000);
  Reader r(deep_skip);
  EXPECT_TRUE(r.skip_value().has_value());
  // finish succeeds only if the skip consumed the value to its last bracket; anything but
  // whitespace after it would be an error.
  EXPECT_TRUE(r.finish().has_value());
}

TEST(Reader, TypedReads) {
  EXPECT_EQ(decode_from<std::uint32_t>(" \n5\n ").value(), 5u);
  EXPECT_EQ(decode_from<float>("1").value(), 1.0f);
  EXPECT_EQ(decode_from<float>("-2").value(), -2.0f);
  EXPECT_EQ(decode_from<float>("1.5e2").value(), 150.0f);
  // Compared by sign bit, because -0.0 == 0.0 holds and would hide a lost sign.
  EXPECT_TRUE(std::signbit(decode_from<float>("-0").value()));
  EXPECT_EQ(decode_from<std::optional<std::uint8_t>>("null").value(), std::nullopt);
  EXPECT_EQ(decode_from<std::optional<std::uint8_t>>(" 7").value(), std::optional<std::uint8_t>(7));
  EXPECT_EQ(decode_from<std::int32_t>("-2147483648").value(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ((decode_from<std::vector<std::uint8_t>>("[1, 2 ,3]").value()), (std::vector<std::uint8_t>{1, 2, 3}));
  // In a map a repeated name keeps the last value, whereas a record refuses a repeated member.
  EXPECT_EQ((decode_from<std::map<std::string, int>>(R"({"a":1,"a":2})").value()),
            (std::map<std::string, int>{{"a", 2}}));
}

// Every number reads as the double from_chars makes of its text, bit for bit: near the limits of
// exact integers and powers of ten, with signed zeros, long fractions and exponents, and at random.
TEST(Reader, NumbersReadAsFromCharsReadsThem) {
  // Up to 2^53 = 9007199254740992 every integer is exact in a double, and 10^22 is the largest
  // exact power of ten. Values on both sides of these need different rounding: 9007199254740993.0
  // and 1e23 have no exact double. The list also holds the smallest subnormal and the largest
  // finite double.
  std::vector<std::string> texts = {
      "0.0", "-0.0", "0e5", "-0e-5", "0.000", "12.5", "-12.5", "0.1", "0.3", "1e22", "1e23", "-1e22", "1e-22",
      "1e-23", "9007199254740992.0", "9007199254740993.0", "9007199254740991e22", "9007199254740992e-22",
      "9007199254740993e-22", "900719925474099.3", "900719925474099.5", "4503599627370497.5",
      "123456789012345678901234567890e-10", "1.00000000000000000000000001", "0.000000000000000000000000000001",
      "2.2250738585072014e-308", "4.9406564584124654e-324", "1.7976931348623157e308", "1E+2", "1e0000000000000000001",
      "3.4028235677973366e38", "0.30000000000000004", "18446744073709551616", "-9223372036854775809",
  };
  // The fixed seed lets a failure be repeated by running the test again.
  std::mt19937_64 random(20240611);
  // Returns n random digits. With leading_nonzero the first is 1 to 9, since JSON refuses numbers
  // such as 007.
  auto digits = [&](int n, bool leading_nonzero) {
    std::string out;
    for (int k = 0; k < n; ++k) out += static_cast<char>('0' + (k == 0 && leading_nonzero ? 1 + random() % 9 : random() % 10));
    return out;
  };
  for (int k = 0; k < 20000; ++k) {
    std::string t = random() % 2 ? "-" : "";
    const int int_digits = 1 + static_cast<int>(random() % 18);
    t += int_digits == 1 ? digits(1, false) : digits(int_digits, true);
    if (random() % 4 != 0) t += "." + digits(1 + static_cast<int>(random() % 20), false);
    // random() % 61 gives 0 to 60, so exponents run from -30 to 30 and cross the 10^22 limit on
    // both sides.
    if (random() % 2) t += (random() % 2 ? "e" : "E") + std::to_string(static_cast<int>(random() % 61) - 30);
    // A lone digit without fraction or exponent is dropped: "-7" is left out, "-7.5" and "42" are
    // kept.
    if (int_digits > 1 || t.find_first_of(".eE") != std::string::npos) texts.push_back(std::move(t));
  }
  for (const auto& text : texts) {
    double want = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), want).ec, std::errc{}) << text;
    auto got = decode_from<double>(text);
    ASSERT_TRUE(got.has_value()) << text;
    // Comparing the bits catches a wrong sign on zero and an error in the last place.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(want)) << text;
  }
}

TEST(Reader, TypedReadFailures) {
  // A float is the wrong type for an integer even when it is whole, and the message prints the
  // parsed value, so "5e0" is reported as `5.0`. "-0" counts as a float for the same reason as in
  // parse, while "-1" has the right type and fails on its range.
  EXPECT_EQ(err<std::uint32_t>("5.0"), "invalid type: floating point `5.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(err<std::uint32_t>("5e0"), "invalid type: floating point `5.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(err<std::uint32_t>("-0"), "invalid type: floating point `-0.0`, expected u32 at line 1 column 2");
  EXPECT_EQ(err<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32 at line 1 column 2");
  EXPECT_EQ(err<std::uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(err<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
  EXPECT_EQ(err<std::uint32_t>("007"), "invalid number at line 1 column 2");
  EXPECT_EQ(err<std::uint32_t>("\"5\""), "invalid type: string \"5\", expected u32 at line 1 column 3");
  EXPECT_EQ(err<bool>("1"), "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(err<float>("null"), "invalid type: null, expected f32 at line 1 column 4");
  // The array is refused at its opening bracket, column 1, without reading on to its end.
  EXPECT_EQ(err<std::string>("[]"), "invalid type: sequence, expected a string at line 1 column 1");
  EXPECT_EQ(err<std::uint8_t>(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(err<bool>("true x"), "trailing characters at line 1 column 6");
}

// A record as the value types of the state tree declare theirs.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  std::optional<std::string> label;
  std::uint8_t level = 3;  // declared value for a missing member
};
// The position here is the index both switches in the codec use, and the element order of the
// array form, so the three must change together. label may be missing from an object and then
// stays empty, but an array must include it. level may be missing from either form and then keeps
// the 3 that Rect declares.
constexpr codec::Member kRectMembers[] = {
    {"x"}, {"y"}, {"width"}, {"height"}, {"label", true, false}, {"level", false, true}};

}  // namespace

// Placed between two unnamed namespaces because a specialization must be declared in a namespace
// that encloses the template.
template <>
struct codec::Codec<Rect> {
  static void write(Writer& w, const Rect& r) {
    // The callback writes only the value for index i; write_record adds the names and punctuation
    // around it.
    write_record(w, kRectMembers, [&](std::size_t i) {
      switch (i) {
        case 0: return Codec<float>::write(w, r.x);
        case 1: return Codec<float>::write(w, r.y);
        case 2: return Codec<float>::write(w, r.width);
        case 3: return Codec<float>::write(w, r.height);
        case 4: return Codec<std::optional<std::string>>::write(w, r.label);
        default: return Codec<std::uint8_t>::write(w, r.level);
      }
    });
  }
  static Result<Rect> read(Reader& rd) {
    // Starts from the declared defaults, and members absent from the input are never assigned, so
    // they keep them.
    Rect r;
    auto ok = read_record(rd, "Rect", kRectMembers, [&](std::size_t i) -> Result<void> {
      // Chooses the codec from the field's own type and assigns only after a successful read. An
      // error is handed back through read_record, which ends the whole read.
      auto into = [&](auto& field) -> Result<void> {
        auto v = Codec<std::decay_t<decltype(field)>>::read(rd);
        if (!v) return std::unexpected(v.error());
        field = std::move(*v);
        return {};
      };
      switch (i) {
        case 0: return into(r.x);
        case 1: return into(r.y);
        case 2: return into(r.width);
        case 3: return into(r.height);
        case 4: return into(r.label);
        default: return into(r.level);
      }
    });
    if (!ok) return std::unexpected(ok.error());
    return r;
  }
};

namespace {

TEST(Record, ObjectAndArrayForms) {
  // An empty label is written as null and a level equal to its default is still written, so every
  // member appears.
  EXPECT_EQ(enc(Rect{1, 2, 3.5f, 4, std::nullopt, 3}),
            R"({"x":1.0,"y":2.0,"width":3.5,"height":4.0,"label":null,"level":3})");
  // Members may come in any order, names are case-sensitive, and unknown ones such as "X" and
  // "extra" are skipped.
  auto r = decode_from<Rect>(R"({"height":4,"X":9,"x":1,"y":2,"width":3,"extra":[[[{"a":1}]]]})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->x, 1.0f);
  EXPECT_EQ(r->label, std::nullopt);
  EXPECT_EQ(r->level, 3);
  auto a = decode_from<Rect>("[1,2,3,4,\"l\"]");
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->label, "l");

  // The repeat is reported at the colon after the second name, column 11, before its value is
  // read. A missing member can only be known at the closing brace, column 23 in the next case.
  EXPECT_EQ(err<Rect>(R"({"x":1,"x":1,"y":2,"width":3,"height":4})"), "duplicate field `x` at line 1 column 11");
  EXPECT_EQ(err<Rect>(R"({"x":1,"y":2,"width":3})"), "missing field `height` at line 1 column 23");
  EXPECT_EQ(err<Rect>("[1,2,3,4]"), "invalid length 4, expected struct Rect with 6 elements at line 1 column 9");
  // Six elements fill the record, so the comma after the sixth, at column 16, is already too much.
  EXPECT_EQ(err<Rect>("[1,2,3,4,null,1,9]"), "trailing characters at line 1 column 16");
  EXPECT_EQ(err<Rect>("7"), "invalid type: integer `7`, expected struct Rect at line 1 column 1");
  // A skipped value must still be valid JSON: the brace at column 42 stands where an element is
  // due.
  EXPECT_EQ(err<Rect>(R"({"x":1,"y":2,"width":3,"height":4,"u":[1,})"), "expected value at line 1 column 42");
}

TEST(EnumAndFlags, DeclaredValuesOnly) {
  const std::uint64_t four[] = {0, 1, 2, 3};
  const std::uint64_t two[] = {0, 1};
  Reader r1("7");
  EXPECT_EQ(codec::read_int_enum(r1, four, "u8").error().text(),
            "invalid value: integer `7`, expected one of: 0, 1, 2, 3 at line 1 column 1");
  Reader r2("2");
  EXPECT_EQ(codec::read_int_enum(r2, two, "u8").error().message, "invalid value: integer `2`, expected 0 or 1");
  Reader r3("1");
  EXPECT_EQ(codec::read_int_enum(r3, two, "u8").value(), 1u);
  // 225 is 0xe1 and within the maximum of 255, but its bits lie outside the mask 0x1e, so it is
  // refused. 30 is exactly 0x1e, every declared bit at once.
  Reader f1("225");
  EXPECT_EQ(codec::read_flag_bits(f1, 255, 0x1e, "u8").error().message,
            "invalid value: integer `225`, expected valid bit representation");
  Reader f2("30");
  EXPECT_EQ(codec::read_flag_bits(f2, 255, 0x1e, "u8").value(), 30u);
}

TEST(Timestamp, Rfc3339InUtc) {
  using namespace std::chrono;
  // Two hours ahead of UTC, so noon is held and printed as 10:00.
  auto noon = codec::parse_timestamp("2024-03-01T12:00:00+02:00").value();
  EXPECT_EQ(codec::format_timestamp(noon), "2024-03-01T10:00:00Z");
  // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 500 ms prints as .500
  // and 1 µs as .000001.
  EXPECT_EQ(codec::format_timestamp(noon + milliseconds(500)), "2024-03-01T10:00:00.500Z");
  EXPECT_EQ(codec::format_timestamp(noon + microseconds(1)), "2024-03-01T10:00:00.000001Z");
  EXPECT_EQ(codec::format_timestamp(noon + nanoseconds(7)), "2024-03-01T10:00:00.000000007Z");
  EXPECT_EQ(enc(std::optional<codec::UtcTimestamp>{}), "null");
  // A space after the Z, inside the string, is tolerated.
  EXPECT_EQ(decode_from<codec::UtcTimestamp>("\"2024-03-01T10:00:00Z \"").value(), noon);
  EXPECT_EQ(err<codec::UtcTimestamp>("5"),
            "invalid type: integer `5`, expected a formatted date and time string at line 1 column 1");
  EXPECT_FALSE(decode_from<codec::UtcTimestamp>("\"2024-13-01T10:00:00Z\"").has_value());
}

// The held form counts nanoseconds in 64 bits: dates past either end of that range are refused,
// the last representable instants on both sides still read back.
TEST(Timestamp, DatesBeyondTheHeldRangeAreRefused) {
  // The largest count, 2^63 - 1 ns, is 9223372036.854775807 s after 1970, or 23:47:16.854775807 on
  // 2262-04-11; one nanosecond more is refused. At the lower end 00:12:43 sharp lies about 0.145 s
  // before the first instant held. The offset of -23:59 moves the 9999 date into the year 10000 in
  // UTC.
  for (const char* text : {"7191-05-01T12:00:00Z", "2262-04-11T23:47:17Z", "1677-09-21T00:12:43Z",
                           "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999-23:59",
                           "2262-04-11T23:47:16.854775808Z"}) {
    EXPECT_FALSE(codec::parse_timestamp(text).has_value()) << text;
  }
  EXPECT_EQ(codec::format_timestamp(codec::parse_timestamp("2262-04-11T23:47:16.854775807Z").value()),
            "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(codec::format_timestamp(codec::parse_timestamp("1677-09-21T00:12:43.145224192Z").value()),
            "1677-09-21T00:12:43.145224192Z");
  // The refusal comes once the whole string is read: 20 characters and two quotes put it at column
  // 22.
  EXPECT_EQ(err<codec::UtcTimestamp>("\"7191-05-01T12:00:00Z\""), "input contains invalid characters at line 1 column 22");
}

}  // namespace
}  // namespace sorvik_utils::json
