/*
 * Checks how a StateStore and its JSON file stay in step through opening, flushing, rebuilding
 * from a backup and closing. Values set through the inner store stay in memory until a forced
 * flush or the store's destruction writes them, so several tests use an inner scope to choose the
 * moment of closing. Rebuilding removes the old file first and then fills the persistent database
 * from the given map. Each test that needs a file works in its own temporary directory and
 * compares the exact bytes.
 */
#include "sorvik_runtime/sorvik_runtime_core/store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_runtime_core/store/flusher.h"
#include "sorvik_utils/log.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/storage_kinds.h"

namespace sorvik_runtime_core::store {
namespace {

using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;
using kv_db::testing::write_bytes;
using testing::P;

TEST(StateStore, OpeningAMissingFileWritesNothingUntilTheFirstFlush) {
  TempDir dir;
  auto path = dir / "state.json";
  auto store = StateStore::open(path);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->path(), std::optional(path));
  // Opening attaches no flusher; one has to be started separately, as the release test does.
  EXPECT_EQ(store->flusher_link(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  store->inner()->set_raw_value_for_key("a", "1", P);
  ASSERT_TRUE(store->force_flush().has_value());
  EXPECT_EQ(read_bytes(path), R"({"a":1})");
}

TEST(StateStore, OpeningACorruptFileFails) {
  TempDir dir;
  write_bytes(dir / "state.json", "{broken");
  auto store = StateStore::open(dir / "state.json");
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(store.error().is_deserialization());
  // The failed open must leave the damaged file as it was, so its content can still be recovered.
  EXPECT_EQ(read_bytes(dir / "state.json"), "{broken");
}

TEST(StateStore, ForceFlushInMemoryLogsAndWritesNothing) {
  sorvik_utils::log::ScopedCapture capture;
  auto store = StateStore::in_memory();
  EXPECT_FALSE(store.path().has_value());
  EXPECT_TRUE(store.force_flush().has_value());
  EXPECT_EQ(capture.count("force-flushing StateSync's store..."), 1u);
}

TEST(Rebuild, EmptyMapDeletesTheFileAndGivesAnEmptyStore) {
  TempDir dir;
  auto path = dir / "state.json";
  write_bytes(path, R"({"old":1})");
  {
    // The scope keeps the store open while the file's absence is checked; leaving it triggers the
    // write tested below.
    auto store = StateStore::rebuild_from_backup(path, {});
    ASSERT_TRUE(store.has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(store->inner()->iter().collect().empty());
  }
  EXPECT_EQ(read_bytes(path), "{}") << "the close writes it";
  // Having no file to delete is not an error.
  auto nothing_there = StateStore::rebuild_from_backup(dir / "absent.json", {});
  EXPECT_TRUE(nothing_there.has_value());
}

TEST(Rebuild, EveryEntryGoesToThePersistentDatabase) {
  TempDir dir;
  auto path = dir / "state.json";
  auto backup = kv_db::KvDb::json_map(R"({"__version__":11,"video.fps":60,"temp.live":{"b":true,"a":[1.5]}})");
  ASSERT_TRUE(backup.has_value());
  auto store = StateStore::rebuild_from_backup(path, std::move(*backup));
  ASSERT_TRUE(store.has_value());
  const auto& db = store->inner()->db(P);
  EXPECT_EQ(db.raw_value_for_key("__version__").value(), "11");
  // The object comes back in compact form with its members sorted, a before b, although the backup
  // listed b first.
  EXPECT_EQ(db.raw_value_for_key("temp.live").value(), R"({"a":[1.5],"b":true})");
  EXPECT_EQ(db.value_for_key<std::uint32_t>("video.fps").value(), 60u);
  // The entries exist only in memory while the rebuilt store is open.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(store->flusher_link(), nullptr);
}

TEST(Rebuild, UndeletableFileIsIoError) {
  TempDir dir;
  auto path = dir / "state.json";
  std::filesystem::create_directory(path);
  // An empty directory could simply be removed; a file inside it makes the deletion fail.
  write_bytes(path / "keeps-it-from-being-removed", "x");
  auto store = StateStore::rebuild_from_backup(path, {});
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(store.error().is_io());
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(StateStore, ReleaseWritesTheStoreBeforeStoppingItsFlusher) {
  TempDir dir;
  auto path = dir / "state.json";
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  {
    auto store = StateStore::open(path).value();
    // With an interval of an hour the periodic flush cannot run during the test, so the content
    // found afterwards comes from the close.
    flusher::Flusher::start_with_store(store, std::chrono::hours(1));
    store.inner()->set_raw_value_for_key("k", "\"v\"", P);
  }
  EXPECT_EQ(read_bytes(path), R"({"k":"v"})");
  std::vector<std::string> order;
  for (const auto& r : capture.records()) {
    // Keeps just the two messages whose order matters, so other log records cannot break the
    // comparison.
    if (r.message == "closing StateSync store" || r.message == "stopping StateSync flusher") order.push_back(r.message);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"closing StateSync store", "stopping StateSync flusher"}));
}

TEST(StateStore, TypedConversionsWrapTheStoreError) {
  EXPECT_EQ(StateStore::encode(std::string("x")).value(), "\"x\"");
  auto bad = StateStore::decode<std::uint8_t>("300");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is_deserialization());
  EXPECT_EQ(bad.error().text(),
            "error deserializing data: invalid value: integer `300`, expected u8 at line 1 column 3; data str repr: 300");
}

}  // namespace
}  // namespace sorvik_runtime_core::store
