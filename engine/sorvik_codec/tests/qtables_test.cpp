/*
 * Checks the quantisation tables from JSON text through lookup to the factors derived from them.
 * The helpers build small documents as strings; parse_document turns them into entries, a Qtable
 * wraps the entries, and generate_forward_tables takes the set from the JustInverse state to
 * BothInvForward, where forward_table can answer. Qualities 0 to 6 map to the labels qX and q0 to
 * q5, so quality n above 0 asks for q(n − 1). The last test calls the QX generator functions on
 * plain 64-value arrays, without a Qtable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sorvik_codec/primitives/qx_primitives.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tests/temp_dir.h"

namespace sorvik_codec::qtables {
namespace {

// Indices 1 and 8 are the two neighbours of the first value in a row-major 8×8 table, so a is the
// step beside the corner and b the step in the remaining cells. The fixed writes need n to be at
// least 9.
std::vector<std::int16_t> shaped(std::int16_t a, std::int16_t b, std::size_t n = 64) {
  std::vector<std::int16_t> t(n, b);
  t[0] = 4;
  t[1] = a;
  t[8] = a;
  return t;
}

std::string table_json(std::int16_t v, std::size_t n = 64) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v);
  return s + "]";
}

// Luma is filled with 4 and chroma with 8, so the two can be told apart, and each length can be
// set separately to build an entry of the wrong size. The label is inserted unescaped, so it must
// hold no quotes or backslashes.
std::string entry_json(const std::string& label, std::size_t luma = 64, std::size_t chroma = 64) {
  return R"({"label":")" + label + R"(","luma":)" + table_json(4, luma) + R"(,"chroma":)" + table_json(8, chroma) + "}";
}

std::string document(const std::vector<std::string>& entries) {
  std::string s = R"({"qtables":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) s += (i ? "," : "") + entries[i];
  return s + "]}";
}

TEST(Qtables, BuiltinDocument) {
  struct Row {
    const char* label;
    std::int16_t luma_a, luma_b, chroma_a, chroma_b;
  };
  // Rows stand in document order, since the loop below compares by position. For qX, shaped(32,
  // 48) gives 4, 32, 48, … in the first row and 32, 48, … in the second.
  const Row rows[] = {{"qX", 32, 48, 32, 64}, {"q0", 32, 64, 32, 64}, {"q1", 16, 32, 16, 32}, {"q2", 4, 32, 4, 32},
                      {"q3", 4, 16, 4, 16},   {"q4", 4, 8, 4, 8},     {"q5", 4, 4, 4, 4}};
  const auto set = Qtable<JustInverse>::builtin();
  ASSERT_EQ(set.inverse_entries().size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& e = set.inverse_entries()[i];
    EXPECT_EQ(e.label, rows[i].label);
    EXPECT_EQ(e.luma, shaped(rows[i].luma_a, rows[i].luma_b)) << e.label;
    EXPECT_EQ(e.chroma, shaped(rows[i].chroma_a, rows[i].chroma_b)) << e.label;
  }
  EXPECT_FALSE(set.forward_entries().has_value());
  // Pretty-printed with four-space indentation and eight numbers to a line.
  EXPECT_EQ(builtin_document().size(), 5'975u);
  EXPECT_NE(builtin_document().find("\n                4, 32, 48, 48, 48, 48, 48, 48,\n"), std::string_view::npos);
}

TEST(Qtables, LookupByLabelSubstring) {
  const auto set = Qtable<JustInverse>::builtin();
  const std::pair<std::uint8_t, const char*> cases[] = {{6, "q5"}, {0, "qX"}, {1, "q0"}, {4, "q3"}};
  for (const auto& [quality, label] : cases) {
    auto t = set.inverse_table(quality, false);
    ASSERT_TRUE(t.has_value()) << int(quality);
    const auto& want = *std::find_if(set.inverse_entries().begin(), set.inverse_entries().end(),
                                     [&](const auto& e) { return e.label == label; });
    EXPECT_EQ(std::vector<std::int16_t>(t->begin(), t->end()), want.luma) << label;
    auto c = set.inverse_table(quality, true);
    EXPECT_EQ(std::vector<std::int16_t>(c->begin(), c->end()), want.chroma) << label;
  }
  // One entry "q10" serves "q1" (quality 2) by substring, and no label it does not contain.
  auto q10 = parse_document(document({entry_json("q10")}));
  ASSERT_TRUE(q10.has_value()) << q10.error().to_string();
  const Qtable<JustInverse> only(std::move(*q10));
  EXPECT_TRUE(only.inverse_table(2, false).has_value());
  EXPECT_TRUE(only.inverse_table(2, true).has_value());
  // "q10" contains "q1" but none of "qX", "q0", "q2" and "q5", the labels of qualities 0, 1, 3 and
  // 6; its 0 does not directly follow the q.
  for (std::uint8_t other : {0, 1, 3, 6}) EXPECT_FALSE(only.inverse_table(other, false).has_value()) << int(other);
}

TEST(Qtables, Errors) {
  const auto builtin = Qtable<JustInverse>::builtin();
  std::vector<InverseEntry> without_q3;
  for (const auto& e : builtin.inverse_entries()) {
    if (e.label != "q3") without_q3.push_back(e);
  }
  const auto set = Qtable<JustInverse>(without_q3).generate_forward_tables();
  // The message carries the quality number, not the label: quality 4 looks for q3, the entry left
  // out above, and reports Q4.
  EXPECT_EQ(set.inverse_table(4, false).error().to_string(), "Quality level not in JSON: Q4");
  EXPECT_EQ(set.forward_table(4, true).error().to_string(), "Quality level not in JSON: Q4");
  EXPECT_EQ(Qtable<JustInverse>(std::vector<InverseEntry>{}).inverse_table(9, false).error().to_string(), "Quality level not in JSON: Q9");

  // A set in the forward state whose forward list is absent.
  const Qtable<BothInvForward> uninitialised(without_q3);
  // Quality 0 would find qX among these entries, so the error comes from the absent forward list
  // and not from a failed label search.
  EXPECT_TRUE(std::holds_alternative<Uninitialized>(uninitialised.forward_table(0, false).error().kind));
  EXPECT_EQ(uninitialised.forward_table(0, false).error().to_string(), "Must initialize Qtables before accessing");
}

TEST(Qtables, ForwardFactors) {
  // Each factor is 1 / (8 × step): 4 gives 1/32 = 0.03125 and 64 gives 1/512. Chroma has only 60
  // values, to show that the shorter length applies to both forward lists.
  InverseEntry e{"q5", std::vector<std::int16_t>(64, 4), std::vector<std::int16_t>(60, 64)};
  e.luma[1] = 0;        // step 0: positive infinity
  e.luma[2] = 0x1000;   // × 8 wraps to 0x8000 in 16 bits: −32768
  const auto set = Qtable<JustInverse>(std::vector<InverseEntry>{e}).generate_forward_tables();
  const auto luma = set.forward_table(6, false);
  const auto chroma = set.forward_table(6, true);
  ASSERT_TRUE(luma.has_value());
  ASSERT_EQ(luma->size(), 60u);  // the shorter list
  ASSERT_EQ(chroma->size(), 60u);
  EXPECT_EQ((*luma)[0], 0.03125f);
  EXPECT_EQ((*chroma)[0], 1.0f / 512);
  EXPECT_TRUE(std::isinf((*luma)[1]) && (*luma)[1] > 0);
  EXPECT_EQ((*luma)[2], -1.0f / 32768);

  // A forward list already present is kept.
  const Qtable<JustInverse> with_forward(std::vector<InverseEntry>{e}, std::vector<ForwardEntry>{ForwardEntry{"q5", {1.5f}, {2.5f}}});
  // A step of 4 would give 0.03125, so reading 1.5 shows that the supplied list was left alone
  // rather than recomputed from e.
  const auto kept = Qtable<JustInverse>(with_forward).generate_forward_tables();
  EXPECT_EQ((*kept.forward_table(6, false))[0], 1.5f);
}

TEST(Qtables, DocumentRules) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: accepted
  };
  // An entry may also be a plain array, read in the order label, luma, chroma. The different fills
  // 2 and 3 let the check at the end of the test tell which list became which table.
  const std::string positional = R"({"qtables":[["q1",)" + table_json(2) + "," + table_json(3) + "]]}";
  const Case cases[] = {
      {"object form", document({entry_json("q1")}), nullptr},
      {"positional form", positional, nullptr},
      {"extra keys ignored", R"({"version":2,"qtables":[{"note":[1,{"a":2}],)" + entry_json("q1").substr(1) + "]}", nullptr},
      {"white space after the root", document({entry_json("q1")}) + " \n\t", nullptr},
      {"empty list", R"({"qtables":[]})", nullptr},
      {"missing label", R"({"qtables":[{"luma":)" + table_json(1) + R"(,"chroma":)" + table_json(1) + "}]}",
       "missing field `label`"},
      {"missing root key", R"({"tables":[]})", "missing field `qtables`"},
      {"duplicate luma", R"({"qtables":[{"label":"q1","luma":[],"luma":[],"chroma":[]}]})", "duplicate field `luma`"},
      {"duplicate root key", R"({"qtables":[],"qtables":[]})", "duplicate field `qtables`"},
      {"trailing text", document({entry_json("q1")}) + " x", "trailing characters"},
      {"out of the 16-bit range", R"({"qtables":[{"label":"q1","luma":[32768],"chroma":[]}]})", "expected i16"},
      {"short chroma", document({entry_json("q1"), entry_json("q2", 64, 60)}),
       "table `chroma` of entry \"q2\" holds 60 values, expected 64"},
      {"long luma", document({entry_json("q3", 65)}), "table `luma` of entry \"q3\" holds 65 values, expected 64"},
      {"positional, too short", R"({"qtables":[["q1",[]]]})", "invalid length 2, expected struct InverseEntry with 3 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_document(c.text);
    if (!c.error) {
      EXPECT_TRUE(parsed.has_value()) << parsed.error().to_string();
      continue;
    }
    ASSERT_FALSE(parsed.has_value());
    const auto text = parsed.error().to_string();
    EXPECT_EQ(text.rfind("Failed to load Qtables from JSON: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    // The rejected documents are all single lines, so the line is 1 throughout; errors about a
    // table's length carry a position too.
    EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
  }
  const auto positional_set = parse_document(positional);
  ASSERT_TRUE(positional_set.has_value());
  EXPECT_EQ((*positional_set)[0].chroma, std::vector<std::int16_t>(64, 3));
}

TEST(Qtables, FromPath) {
  EXPECT_EQ(get_qtable_from_path(nullptr)->inverse_entries(), Qtable<JustInverse>::builtin().inverse_entries());

  testing::TempDir dir;
  const auto good = dir.path() / "good.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back below.
  std::ofstream(good) << document({entry_json("q7")});
  const auto loaded = get_qtable_from_path(good.c_str());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->inverse_entries().at(0).label, "q7");
  EXPECT_FALSE(loaded->forward_entries().has_value());

  const auto missing = get_qtable_from_path((dir.path() / "missing.json").c_str());
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(std::holds_alternative<IoError>(missing.error().kind));
  EXPECT_EQ(missing.error().to_string(), "IO Error: No such file or directory (os error 2)");

  const auto bad = dir.path() / "bad.json";
  std::ofstream(bad) << "{\"qtables\":\n[1]}";
  const auto unparsable = get_qtable_from_path(bad.c_str());
  ASSERT_FALSE(unparsable.has_value());
  ASSERT_TRUE(std::holds_alternative<JsonError>(unparsable.error().kind));
  EXPECT_NE(unparsable.error().to_string().find("at line 2 column"), std::string::npos) << unparsable.error().to_string();

  // The byte 0xFF never occurs in valid UTF-8; such a path has to come back as an IoError, not as
  // a parse error.
  EXPECT_TRUE(std::holds_alternative<IoError>(get_qtable_from_path("/tmp/\xff.json").error().kind));
}

TEST(Qtables, Generators) {
  std::array<std::int16_t, 64> inverse{};
  std::array<float, 64> forward{};
  QXGenerateInverseQTable(2, inverse.data());
  // The expected values fit 1 + q × (1 + row + column): for q = 2 that is 3 in the first cell, 1 +
  // 2 × 15 = 31 in the last and 1 + 2 × 3 = 7 at index 9. The forward generator gives 1 / (8 ×
  // step) of the same steps, hence 1/24 and 1/248.
  EXPECT_EQ(inverse[0], 3);
  EXPECT_EQ(inverse[63], 31);
  EXPECT_EQ(inverse[9], 7);  // row 1, column 1
  QXGenerateInverseQTable(0x10000, inverse.data());
  EXPECT_EQ(inverse[0], 1);  // kept modulo 2^16
  QXGenerateForwardQTable(2, forward.data());
  EXPECT_EQ(forward[0], 1.0f / 24);
  EXPECT_EQ(forward[63], 1.0f / 248);

  std::array<std::int16_t, 64> steps{};
  steps.fill(4);
  steps[1] = 0x1000;  // 32,768 in 32 bits: no 16-bit wrap here
  QXPrepareForwardQTable(steps.data(), forward.data());
  EXPECT_EQ(forward[0], 0.03125f);
  EXPECT_EQ(forward[1], 1.0f / 32768);

  QXGenerateFlatQTable(0x12345, inverse.data());
  EXPECT_EQ(inverse[0], 0x2345);
  EXPECT_EQ(inverse[63], 0x2345);
  QXGenerateFlatQTable(-1, inverse.data());
  EXPECT_EQ(inverse[10], -1);
}

}  // namespace
}  // namespace sorvik_codec::qtables
