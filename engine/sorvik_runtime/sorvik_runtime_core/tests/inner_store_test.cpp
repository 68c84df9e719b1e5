/*
 * Tests the store that joins a persistent and a temporary database behind one set of calls and
 * tells observers about writes. Raw writes take JSON bytes and typed writes encode a value first;
 * both return what was there before and send an event. Only the persistent database goes to the
 * file, on sync_persistent and again at close. P and T choose the database in each call, and
 * blocks in the tests end a store's life so that its close can be checked.
 */
#include "sorvik_runtime/sorvik_runtime_core/store/inner_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_utils/log.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/storage_kinds.h"

namespace sorvik_runtime_core::store::inner_store {
namespace {

using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;
using namespace std::chrono_literals;
using testing::P;
using testing::T;

// Empties the observer's queue without waiting, so a later count starts from zero.
std::size_t drain_count(observe::Observer& o) {
  std::size_t n = 0;
  while (o.try_next()) ++n;
  return n;
}

// Collects the keys in the order the iterator yields them, which lets the tests check the order as
// well as the content.
std::vector<std::string> keys(keypath::Iter it) {
  std::vector<std::string> out;
  while (auto p = it.next()) out.push_back(p->key);
  return out;
}

// Writing the same bytes twice sends two events; the store does not compare old and new. An
// observer registered on the empty prefix hears both databases.
TEST(InnerStore, EveryWriteNotifiesAndReturnsThePreviousBytes) {
  auto store = Store::in_memory();
  auto o = store->observe_prefix("");
  EXPECT_EQ(store->set_raw_value_for_key("k", "1", P).value(), std::nullopt);
  EXPECT_EQ(store->set_raw_value_for_key("k", "1", P).value(), std::optional<std::string>("1"));
  EXPECT_EQ(store->set_raw_value_for_key("t", "true", T).value(), std::nullopt);
  EXPECT_TRUE((*o.try_next() == observe::Event{"k", "1"}));
  EXPECT_TRUE((*o.try_next() == observe::Event{"k", "1"}));
  EXPECT_TRUE((*o.try_next() == observe::Event{"t", "true"}));
  EXPECT_FALSE(store->contains_key("t", P)) << "the kinds are two databases";

  EXPECT_TRUE(store->remove_key_raw("k", P).has_value());
  // The empty prefix matches every key, so this clears the temporary database.
  store->remove_prefix("", T);
  EXPECT_FALSE(o.try_next().has_value()) << "removals send no event";
  // The key went away above, so removing or reading it now reports an invalid keypath instead of
  // an empty result.
  EXPECT_TRUE(store->remove_key_raw("k", P).error().is_invalid_keypath());
  EXPECT_TRUE(store->raw_value_for_key("k", P).error().is_invalid_keypath());
}

TEST(InnerStore, RawBytesThatAreNotJsonAreRefused) {
  auto store = Store::in_memory();
  auto o = store->observe_prefix("");
  // The last entry is 128 arrays nested in each other: its brackets balance, yet it is refused for
  // its depth. The others are an empty input, an unclosed object, two values, a cut-off word and
  // wrong quotes.
  for (std::string bad : std::vector<std::string>{"", "{", "1 2", "nul", "'x'", std::string(128, '[') + std::string(128, ']')}) {
    auto r = store->set_raw_value_for_key("k", bad, P);
    ASSERT_FALSE(r.has_value()) << bad;
    ASSERT_TRUE(r.error().is_deserialization());
    // The error carries the refused input unchanged, so a caller can show what was rejected.
    EXPECT_EQ(r.error().deserialization()->raw_data, bad);
    EXPECT_TRUE(r.error().text().starts_with("error deserializing data: "));
  }
  EXPECT_FALSE(store->contains_key("k", P));
  EXPECT_FALSE(o.try_next().has_value());
  EXPECT_TRUE(store->set_raw_value_for_key("k", " {\"a\" : 1} ", P).has_value());
  EXPECT_EQ(store->raw_value_for_key("k", P).value(), " {\"a\" : 1} ") << "raw bytes are kept as written";
}

// The prefix is matched from the start of the key: "drawing" finds
// "drawing.pressure.smoothing_factor" but not the shorter "draw". An empty prefix still stays
// within the chosen database, so it yields two keys here and not three.
TEST(InnerStore, Iteration) {
  auto store = Store::in_memory();
  store->set_raw_value_for_key("drawing.pressure.smoothing_factor", "1", P);
  store->set_raw_value_for_key("draw", "2", P);
  store->set_raw_value_for_key("temp", "3", T);
  auto pref = keys(store->prefix_iter("drawing", P));
  EXPECT_EQ(pref, std::vector<std::string>{"drawing.pressure.smoothing_factor"});
  auto all_p = keys(store->prefix_iter("", P));
  EXPECT_EQ(all_p.size(), 2u);
  auto all = keys(store->iter());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2], "temp") << "persistent pairs first";
  auto it = store->iter();
  EXPECT_EQ(it.next_back()->key, "temp");
  EXPECT_EQ(keys(store->iter_for_storage(T)), std::vector<std::string>{"temp"});
}

// Without a storage kind both databases are merged, and for a key present in both the temporary
// value wins: "same" gives "t". Encoding also sorts the keys inside values, so {"z":1,"b":2} comes
// out with b first. The second argument selects indented output.
TEST(InnerStore, EncodingBothDatabasesPrefersTheTemporaryValue) {
  auto store = Store::in_memory();
  store->set_raw_value_for_key("same", "\"p\"", P);
  store->set_raw_value_for_key("same", "\"t\"", T);
  store->set_raw_value_for_key("a", "{\"z\":1,\"b\":2}", P);
  EXPECT_EQ(store->as_encoded(std::nullopt, false).value(), R"({"a":{"b":2,"z":1},"same":"t"})");
  EXPECT_EQ(store->as_encoded(P, false).value(), R"({"a":{"b":2,"z":1},"same":"p"})");
  EXPECT_EQ(store->as_encoded(T, true).value(), "{\n  \"same\": \"t\"\n}");
}

TEST(InnerStore, OnlyThePersistentDatabaseReachesTheFile) {
  TempDir dir;
  auto path = dir / "state.json";
  {
    auto store = Store::open(path).value();
    store->set_raw_value_for_key("p", "1", P);
    store->set_raw_value_for_key("t", "2", T);
    ASSERT_TRUE(store->sync_persistent().has_value());
    EXPECT_EQ(read_bytes(path), R"({"p":1})");
    // Written after the sync, so the 5 can reach the file only through the close at the end of the
    // block.
    store->set_raw_value_for_key("p", "5", P);
  }
  EXPECT_EQ(read_bytes(path), R"({"p":5})") << "the close writes the persistent database";
}

// An in-memory store accepts a sync and reports success although it has no file. Its close is
// logged once for the store and once for each of its two databases.
TEST(InnerStore, InMemoryCloseLogsAndWritesNothing) {
  sorvik_utils::log::ScopedCapture capture;
  {
    auto store = Store::in_memory();
    store->set_raw_value_for_key("p", "1", P);
    EXPECT_TRUE(store->sync_persistent().has_value());
  }
  EXPECT_EQ(capture.count("closing StateSync store"), 1u);
  EXPECT_EQ(capture.count("closing KvDb"), 2u);
}

TEST(InnerStore, FailedWriteAtCloseIsLoggedAndTheCloseCompletes) {
  TempDir dir;
  auto path = dir / "sub" / "state.json";
  sorvik_utils::log::ScopedCapture capture;
  {
    auto store = Store::open(path).value();
    // Turns the parent directory's name into a plain file after the store has opened, so the write
    // at the end of this block has to fail.
    kv_db::testing::write_bytes(dir / "sub", "a file where the directory should be");
  }
  auto records = capture.records();
  auto it = std::find_if(records.begin(), records.end(),
                         [](const auto& r) { return r.message.starts_with("failed to sync StateSync to disk: IO error: "); });
  ASSERT_NE(it, records.end());
  EXPECT_EQ(it->level, sorvik_utils::log::Level::Error);
  // Both databases are still closed after the failed write, so the error does not cut the close
  // short.
  EXPECT_EQ(capture.count("closing KvDb"), 2u);
}

// A typed write decodes the old bytes to return them, and so it can fail on the old value although
// the new one was stored.
TEST(TypedWrite, ReturnsThePreviousValueAndAlwaysNotifies) {
  auto store = Store::in_memory();
  auto o = store->observe_prefix("v");
  EXPECT_EQ(store->set_value_for_key<float>("v.f", 1.5f, P).value(), std::nullopt);
  EXPECT_EQ(store->set_value_for_key<float>("v.f", 1.5f, P).value(), std::optional<float>(1.5f));
  EXPECT_EQ(store->raw_value_for_key("v.f", P).value(), "1.5");
  EXPECT_EQ(drain_count(o), 2u);

  // An array cannot be read as a string, so the typed write below finds an old value it cannot
  // decode.
  store->set_raw_value_for_key("v.s", "[1]", T);
  (void)o.try_next();
  auto over_bad = store->set_value_for_key<std::string>("v.s", "text", T);
  // This error concerns the previous value only. The new text is in the database and its event was
  // sent, so a caller must not take the error to mean that nothing changed.
  ASSERT_FALSE(over_bad.has_value());
  EXPECT_EQ(over_bad.error().deserialization()->raw_data, "[1]");
  EXPECT_EQ(store->db(T).value_for_key<std::string>("v.s").value(), "text");
  EXPECT_TRUE((*o.try_next() == observe::Event{"v.s", "\"text\""}));

  auto absent = store->set_value_for_key<std::optional<std::string>>("v.o", std::nullopt, P);
  EXPECT_TRUE(absent.has_value());
  EXPECT_EQ(store->db(P).value_for_key<std::optional<std::string>>("v.o").value(), std::nullopt);
}

// JSON has no form for NaN or infinity, so encoding fails before the database is touched: the
// earlier 2.0 stays and observers hear nothing.
TEST(TypedWrite, NonFiniteFloatIsRefusedAndNothingIsSent) {
  auto store = Store::in_memory();
  auto o = store->observe_prefix("");
  store->set_value_for_key<float>("f", 2.0f, P);
  (void)o.try_next();
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    auto r = store->set_value_for_key<float>("f", bad, P);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_serialization());
    EXPECT_TRUE(r.error().text().starts_with("error serializing data: float value "));
  }
  EXPECT_EQ(store->db(P).value_for_key<float>("f").value(), 2.0f);
  EXPECT_FALSE(o.try_next().has_value());
}

// Three writers make 200 writes each over 20 keys of their own, the first into the temporary
// database and the others into the persistent one, while another thread flushes and a fifth drains
// the observer. The test asks that each flush succeeds and that all threads come to an end.
TEST(InnerStoreConcurrency, WritesReadsObserversAndFlushesTogether) {
  TempDir dir;
  auto store = Store::open(dir / "state.json").value();
  auto o = store->observe_prefix("k");
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto key = "k" + std::to_string(t) + "." + std::to_string(i % 20);
        store->set_value_for_key<std::int32_t>(key, i, t == 0 ? T : P);
        (void)store->db(P).value_for_key<std::int32_t>(key);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(store->sync_persistent().has_value());
  });
  // Ends after 50 ms without an event, so it needs no stop signal from the writers.
  threads.emplace_back([&] {
    while (o.next_timeout(50ms)) {
    }
  });
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace sorvik_runtime_core::store::inner_store
