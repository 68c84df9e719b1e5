/*
 * Checks how record forms, maps and the indenter turn values into JSON text and back. Two forms
 * describe the same Sample struct under different rules, and the write and read helpers run a form
 * against a Writer or Reader and hand back plain text or a value for comparison. Reading failures
 * are compared as complete messages with line and column. The map tests use encode and decode_from
 * directly, and the indent test works on text alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "sorvik_utils/json/indent.h"
#include "sorvik_utils/json/record.h"

namespace sorvik_utils::json {
namespace {

// The initial values matter: an absent `scale` reads as 1.5 and an absent `label` as empty, while
// `id` and `ratio` are required despite their defaults.
struct Sample {
  std::uint32_t id = 0;
  std::optional<std::string> label;
  float scale = 1.5f;
  double ratio = 0.0;
  // NaN never equals itself, so a Sample with a NaN ratio can't be compared this way; the NaN case
  // below compares written text instead.
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The codec on `ratio` writes NaN as null, but reading is not symmetrical: a null there is refused
// as a wrong type.
constexpr auto kSample = record<Sample>("Sample", member("id", &Sample::id), member("label", &Sample::label),
                                        member_or_default("scale", &Sample::scale),
                                        member<codec::FiniteOrNull<double>>("ratio", &Sample::ratio));

// Same members, but only the object form is read, and members are written in name order, which
// puts `ratio` before `scale`.
constexpr auto kObjectsByName = record<Sample>("Sample", RecordRules{.array_form = false, .write_by_name = true},
                                               member("id", &Sample::id), member("label", &Sample::label),
                                               member_or_default("scale", &Sample::scale), member("ratio", &Sample::ratio));

template <typename Form>
std::string write(const Form& form, const Sample& s) {
  std::string out;
  Writer w(out);
  form.write(w, s);
  // A writer error is recorded without stopping, so the text written so far still reaches the
  // caller's comparison.
  EXPECT_FALSE(w.error().has_value()) << *w.error();
  return out;
}

// The whole text as one record, or the failure's text with its position.
template <typename Form>
std::expected<Sample, std::string> read(const Form& form, std::string_view text) {
  Reader r(text);
  auto s = form.read(r);
  if (!s) return std::unexpected(s.error().text());
  // The record must be the whole text; without finish(), anything left after it could go
  // unnoticed.
  if (auto end = r.finish(); !end) return std::unexpected(end.error().text());
  return *s;
}

TEST(JsonRecord, WritesEveryMemberInDeclarationOrderOrByName) {
  EXPECT_EQ(write(kSample, Sample{7, std::nullopt, 2.0f, 0.25}), R"({"id":7,"label":null,"scale":2.0,"ratio":0.25})");
  EXPECT_EQ(write(kSample, Sample{7, "a", 2.0f, std::numeric_limits<double>::quiet_NaN()}),
            R"({"id":7,"label":"a","scale":2.0,"ratio":null})");
  EXPECT_EQ(write(kObjectsByName, Sample{7, "a", 2.0f, 0.5}), R"({"id":7,"label":"a","ratio":0.5,"scale":2.0})");
}

TEST(JsonRecord, ReadsObjectsAndArraysByTheRecordRules) {
  struct Case {
    std::string_view text;
    // Empty when the text must be refused; `failure` then holds the expected message.
    std::optional<Sample> value;
    std::string failure;
  };
  // Positions follow how far the reader got. In {"id":1,"id":2,...} the repeat is reported at
  // column 13, the colon after the second key. A short array is reported at its closing bracket,
  // column 9 for [1,"x",2], and a fifth element at the comma before it, column 12. Names are
  // case-sensitive, so "ID" counts as an unknown member and `id` is then missing. Unknown members
  // are skipped, but their values must still be valid JSON.
  const Case cases[] = {
      {R"({"ratio":3,"label":"x","id":1,"scale":0.5})", Sample{1, "x", 0.5f, 3.0}, ""},
      {R"({"id":1,"ratio":0,"other":[[{"deep":[1,2,{}]}]]})", Sample{1, std::nullopt, 1.5f, 0.0}, ""},
      {R"({"id":1,"label":null,"ratio":0})", Sample{1, std::nullopt, 1.5f, 0.0}, ""},
      {R"( [1,"x",2,4] )", Sample{1, "x", 2.0f, 4.0}, ""},
      {R"({"id":1,"id":2,"ratio":0})", std::nullopt, "duplicate field `id` at line 1 column 13"},
      {R"({"ratio":1.0})", std::nullopt, "missing field `id` at line 1 column 13"},
      {R"({"id":1})", std::nullopt, "missing field `ratio` at line 1 column 8"},
      {R"({"ID":1,"ratio":0})", std::nullopt, "missing field `id` at line 1 column 18"},
      {R"([1,"x",2])", std::nullopt, "invalid length 3, expected struct Sample with 4 elements at line 1 column 9"},
      {R"([1])", std::nullopt, "invalid length 1, expected struct Sample with 4 elements at line 1 column 3"},
      {R"([1,null,2,3,4])", std::nullopt, "trailing characters at line 1 column 12"},
      {R"({"id":-1,"ratio":0})", std::nullopt, "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {R"({"id":1,"ratio":null})", std::nullopt, "invalid type: null, expected f64 at line 1 column 20"},
      {R"({"id":1,"ratio":0,"other":[1,})", std::nullopt, "expected value at line 1 column 30"},
      {"5", std::nullopt, "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto got = read(kSample, c.text);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), c.failure) << c.text;
    }
  }
}

// The array is refused at its opening bracket, before any element is looked at. The object form
// still fills in an absent `label` and `scale`.
TEST(JsonRecord, AnObjectOnlyFormRefusesTheArrayForm) {
  EXPECT_EQ(read(kObjectsByName, R"([1,"x",2,4])").error(), "invalid type: sequence, expected struct Sample at line 1 column 1");
  EXPECT_EQ(read(kObjectsByName, R"({"ratio":4,"id":1})").value(), (Sample{1, std::nullopt, 1.5f, 4.0}));
}

TEST(JsonMap, KeysOfTextAndOfIntegers) {
  using Opcodes = std::map<std::uint8_t, bool>;
  using Names = std::map<std::string, int>;
  // Integer keys become quoted text but keep the map's numeric order, so 2 comes before 16; sorted
  // as text, "16" would be first.
  EXPECT_EQ(encode(Opcodes{{16, true}, {2, false}}).value(), R"({"2":false,"16":true})");
  // A repeated map key is no error, unlike a repeated record member: the last value wins, so 16
  // ends up false.
  EXPECT_EQ(decode_from<Opcodes>(R"({"16":true,"2":false,"16":false})").value(), (Opcodes{{16, false}, {2, false}}));
  // Keys are range-checked as the key type, and 300 does not fit in a u8, whose largest value is
  // 255.
  EXPECT_EQ(decode_from<Opcodes>(R"({"300":true})").error().text(), "invalid value: integer `300`, expected u8 at line 1 column 7");
  EXPECT_EQ(decode_from<Names>(R"({"b":1,"a":2})").value(), (Names{{"a", 2}, {"b", 1}}));
}

TEST(JsonIndent, LaysOutCompactTextTwoSpacesPerLevel) {
  EXPECT_EQ(indent("{}"), "{}");
  EXPECT_EQ(indent("[]"), "[]");
  EXPECT_EQ(indent("5"), "5");
  // Empty containers stay on one line at any depth. Brackets, commas and colons inside the string
  // are not structure, and its escaped quote must not end it, or the rest of the layout would go
  // wrong.
  EXPECT_EQ(indent(R"({"a":[1,{}],"b":{"c":[]},"s":"}{[,:\"\\"})"),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"c\": []\n"
            "  },\n"
            "  \"s\": \"}{[,:\\\"\\\\\"\n"
            "}");
}

}  // namespace
}  // namespace sorvik_utils::json
