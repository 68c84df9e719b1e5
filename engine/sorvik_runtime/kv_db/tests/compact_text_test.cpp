#include "sorvik_runtime/kv_db/compact_text.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>
#include <string>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/json/value.h"

namespace kv_db::compact_text {
namespace {

// What the slow path makes of the bytes: read, then written compactly; none when unreadable.
std::optional<std::string> reprinted(std::string_view bytes) {
  auto v = sorvik_utils::json::reader::parse(bytes);
  if (!v) return std::nullopt;
  std::string out;
  EXPECT_TRUE(sorvik_utils::json::value::write(out, *v, sorvik_utils::json::Format::Compact));
  return out;
}

TEST(CompactText, AcceptsOnlyTextsTheWriterReprintsUnchanged) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const Case cases[] = {
      {"null", true},
      {"true", true},
      {"false", true},
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},  // beyond 64 bits: read as a float
      {"-9223372036854775808", true},
      {"-9223372036854775809", false},
      {"-0", false},
      {"-1", true},
      {"007", false},
      {"12.5", true},
      {"12.50", false},
      {"1.0", true},
      {"1", true},
      {"1e13", false},  // a float's own text, printed by the 64-bit writer in plain notation
      {"10000000000000.0", true},
      {"1e16", true},
      {"1E16", false},
      {"1e-7", true},
      {"0.1", true},
      {"-0.0", true},
      {"1e999", false},
      {"\"plain\"", true},
      {"\"caf\xc3\xa9\"", true},
      {"\"bad \xc3\"", false},
      {"\"tab\\t quote\\\" slash\\\\ nl\\n\"", true},
      {"\"\\u0001\\u001f\"", true},
      {"\"\\u0009\"", false},  // the writer prints \t
      {"\"\\u001F\"", false},
      {"\"\\u0041\"", false},
      {"\"\\/\"", false},
      {"\"raw\ttab\"", false},
      {"[]", true},
      {"{}", true},
      {"[1,\"a\",[],{}]", true},
      {"[1, 2]", false},
      {" 1", false},
      {"1 ", false},
      {"{\"a\":1,\"b\":{\"c\":[true]}}", true},
      {"{\"b\":1,\"a\":2}", false},
      {"{\"a\":1,\"a\":2}", false},
      {"{\"\\n\":1}", false},  // escaped names would not compare as written
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"{\"a\"}", false},
      {"[1", false},
      {"", false},
      {"nul", false},
      {"1 2", false},
      {std::string(64, '[') + std::string(64, ']'), true},
      {std::string(65, '[') + std::string(65, ']'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_canonical(c.text), c.canonical) << c.text;
    if (c.canonical) {
      EXPECT_EQ(reprinted(c.text), c.text);
    }
  }
}

// Random texts near the writer's form: whatever is accepted must reprint byte for byte.
TEST(CompactText, AcceptedRandomTextsReprintUnchanged) {
  std::mt19937 rng(105);
  const std::string atoms[] = {"{", "}", "[", "]", ",", ":", "\"a\"", "\"b\"", "\"\\n\"", "\"\\u0001\"", "1",
                               "-1", "0.5", "1e20", "1.0", "-0", "null", "true", " ", "\"\xc3\xa9\""};
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 8) + 1;
    for (int k = 0; k < n; ++k) text += atoms[rng() % std::size(atoms)];
    if (!is_canonical(text)) continue;
    ++accepted;
    EXPECT_EQ(reprinted(text), text) << text;
  }
  EXPECT_GT(accepted, 100);
}

// A compact encoding equals what reading every value into a tree and printing it gives.
TEST(CompactText, CompactEncodingMatchesTheTreeEncoding) {
  auto db = KvDb::in_memory();
  const std::pair<const char*, const char*> entries[] = {
      {"z", "1"},
      {"a.b", "{\"y\":1,\"x\":[1, 2]}"},
      {"a", " \"spaced\" "},
      {"f", "1e13"},
      {"n", "-0"},
      {"s", "\"\\u0041\\/\""},
      {"ctl\n", "\"\\u0009\""},
      {"\xc3\xa9", "[{\"b\":null,\"a\":true}]"},
      {"big", "18446744073709551616"},
      {"plain", "{\"a\":1,\"b\":\"two\"}"},
  };
  for (auto [k, v] : entries) db.set_raw_value_for_key(k, v);
  auto compact = db.as_encoded(sorvik_utils::json::Format::Compact);
  auto indented = db.as_encoded(sorvik_utils::json::Format::Indented);
  ASSERT_TRUE(compact && indented);
  EXPECT_EQ(reprinted(*indented), *compact);

  // A repeated keypath keeps its last value, in either form.
  std::vector<KvPairRef> pairs = {{"b", "2"}, {"a", "{ }"}, {"b", "[3]"}};
  auto c = KvDb::encode_iter(pairs, sorvik_utils::json::Format::Compact);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "{\"a\":{},\"b\":[3]}");
}

// Keypaths that share long beginnings, differ only past eight bytes, or hold bytes above 0x7f
// still come out in the tree's byte order.
TEST(CompactText, CompactEncodingOrdersKeypathsByUnsignedBytes) {
  std::mt19937 rng(7);
  const std::string_view alphabet[] = {"a", "b", ".", "\x01", "\x7f", "\xc2\x80", "\xc3\xa9", "\xef\xbf\xbf"};
  auto db = KvDb::in_memory();
  for (int i = 0; i < 400; ++i) {
    std::string key = i % 2 ? "workspace.drawing." : "";
    std::size_t n = rng() % 20;
    for (std::size_t k = 0; k < n; ++k) key += alphabet[rng() % std::size(alphabet)];
    db.set_raw_value_for_key(key, std::to_string(i));
  }
  auto compact = db.as_encoded(sorvik_utils::json::Format::Compact);
  auto indented = db.as_encoded(sorvik_utils::json::Format::Indented);
  ASSERT_TRUE(compact && indented);
  EXPECT_EQ(reprinted(*indented), *compact);
}

// Encodings at the same moment (one in the database's kept buffers, the others in their own) each
// give the whole database.
TEST(CompactText, SimultaneousEncodingsGiveTheSameText) {
  auto db = KvDb::in_memory();
  for (int i = 0; i < 300; ++i) db.set_raw_value_for_key("key." + std::to_string(i), "{\"v\": " + std::to_string(i) + "}");
  const auto expected = db.as_encoded(sorvik_utils::json::Format::Compact).value();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) EXPECT_EQ(db.as_encoded(sorvik_utils::json::Format::Compact).value(), expected);
    });
  }
  for (auto& th : threads) th.join();
}

TEST(CompactText, UnreadableValueFailsTheEncodingWithItsBytes) {
  auto db = KvDb::in_memory();
  db.set_raw_value_for_key("good", "1");
  db.set_raw_value_for_key("bad", "{\"a\":");
  auto r = db.as_encoded(sorvik_utils::json::Format::Compact);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is_deserialization());
  EXPECT_EQ(r.error().deserialization()->raw_data, "{\"a\":");
}

}  // namespace
}  // namespace kv_db::compact_text
