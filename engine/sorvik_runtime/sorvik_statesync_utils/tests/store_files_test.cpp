// Store files of the state roots: their paths, the read-back test, recovery from the backup with
// the damaged file kept aside, the refusal to touch a file that could not be read, and saving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "aside_copies.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_statesync_utils/load.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"
#include "sorvik_runtime/sorvik_statesync_utils/state_sync_utils.h"
#include "sorvik_utils/log.h"

namespace sorvik_statesync_utils {
namespace {

namespace fs = std::filesystem;
using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;
using kv_db::testing::write_bytes;
using sorvik_runtime_core::store::StorageKind;
using tessa_identity::AppIdentity;

// Gives a readable marker for a missing key, so that a failed comparison prints it instead of
// dereferencing an error.
std::string persistent(const StateStore& store, std::string_view key) {
  auto v = store.inner()->raw_value_for_key(key, StorageKind::Persistent);
  return v ? *v : "<absent>";
}

using testing::corrupt_copies;

// Gives each test its own folder and log capture, so the fixed store name can be reused without
// one test seeing another's files.
class StoreFiles : public ::testing::Test {
 protected:
  // Points the per-user data folder at the temporary one, so default_path resolves inside it and
  // not in the real home folder.
  void SetUp() override { ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  fs::path store_path() const { return dir_ / "Store.Server.state_sync.json"; }

  TempDir dir_;
  sorvik_utils::log::ScopedCapture log_;
};

// Covers each side once and two identities whose organization folders differ, so a fixed folder or
// side name in default_path would fail.
TEST_F(StoreFiles, PathsFollowTheIdentityAndSide) {
  struct Case {
    AppIdentity identity;
    Origin origin;
    const char* relative;
  };
  for (const Case& c : {Case{AppIdentity::TessaronDrennor, Origin::Server, "tessa-hq/TessaronDrennor/TessaronDrennor.Server.state_sync.json"},
                        Case{AppIdentity::TessaronTovel, Origin::Client, "tessaron/TessaronTovel/TessaronTovel.Client.state_sync.json"},
                        Case{AppIdentity::TessaronDrennor, Origin::Either, "tessa-hq/TessaronDrennor/TessaronDrennor.Either.state_sync.json"}}) {
    EXPECT_EQ(default_path(c.identity, c.origin).into_path(), dir_.path() / c.relative);
  }
  EXPECT_FALSE(fs::exists(dir_ / "tessa-hq")) << "computing a path creates nothing";
  // The name has several dots, which shows that only the last extension is replaced.
  EXPECT_EQ(backup_filename("/d/TessaronDrennor.Server.state_sync.json"), fs::path("/d/TessaronDrennor.Server.state_sync.bak"));
}

// Follows both branches of the read-back test: first a missing file, which has no version to write
// back, then a file with a version.
TEST_F(StoreFiles, ReadBackTestRewritesTheVersionOrWritesTheSmokeKey) {
  {
    // No file exists yet, so the store is empty, the version lookup fails and the setter test
    // falls back to the smoke key with the value 0.
    auto store = load_store(store_path());
    ASSERT_TRUE(store);
    EXPECT_EQ(persistent(*store, "__smoke_test__"), "0");
  }
  // With version 11 present the test writes 11 back and returns before the smoke key, so the
  // content gains no extra key.
  write_bytes(store_path(), R"({"__version__":11,"a":true})");
  auto store = load_store(store_path());
  ASSERT_TRUE(store);
  EXPECT_EQ(persistent(*store, "__version__"), "11");
  EXPECT_EQ(persistent(*store, "__smoke_test__"), "<absent>");
  EXPECT_EQ(persistent(*store, "a"), "true");
}

// Checks the whole recovery for each kind of damage: the values, the rewritten file, the untouched
// backup, the copy kept aside with its mode, and the log.
TEST_F(StoreFiles, DamagedFileIsRecoveredFromItsBackupAndKeptAside) {
  // The samples are an empty file, valid JSON that isn't an object, an object cut off after a
  // comma, and a stray word after a value. The last holds a secret that the log check at the end
  // looks for.
  for (const char* damaged : {"", "[1,2]", "{\"__version__\":11,", "{\"secret\":\"s3cr3t\" garbage"}) {
    SCOPED_TRACE(damaged);
    // Copies from the previous round are removed, or the count of exactly one below would fail
    // from the second sample on.
    for (const auto& p : corrupt_copies(store_path())) fs::remove(p);
    write_bytes(store_path(), damaged);
    write_bytes(backup_filename(store_path()), R"({"__version__":11,"b":[1,{"c":null}],"a":"x"})");

    auto store = load_store(store_path());
    ASSERT_TRUE(store) << store.error().text();
    EXPECT_EQ(persistent(*store, "a"), "\"x\"");
    EXPECT_EQ(persistent(*store, "b"), "[1,{\"c\":null}]");
    // Written at once, not at the next flush.
    EXPECT_EQ(read_bytes(store_path()), R"({"__version__":11,"a":"x","b":[1,{"c":null}]})");
    // The backup keeps its own key order, b before a, while the store file above has a before b:
    // recovery writes the store file only.
    EXPECT_EQ(read_bytes(backup_filename(store_path())), R"({"__version__":11,"b":[1,{"c":null}],"a":"x"})");

    const auto aside = corrupt_copies(store_path());
    ASSERT_EQ(aside.size(), 1u);
    // The copy holds the damaged bytes exactly, so the user can still repair it by hand.
    EXPECT_EQ(read_bytes(aside[0]), damaged);
    struct stat st {};
    ASSERT_EQ(::stat(aside[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The records of all rounds are checked together: recovery logs the parse error, which must not
  // quote the file it failed on.
  for (const auto& r : log_.records()) {
    EXPECT_EQ(r.message.find("s3cr3t"), std::string::npos) << r.message;
  }
}

// The store file is damaged the same way each time and only the backup varies, so the second half
// of the message shows which failure load_backup chose.
TEST_F(StoreFiles, BackupThatCannotStandInIsReported) {
  struct Case {
    const char* name;
    std::optional<std::string> backup;
    const char* expected_start;
  };
  // An empty backup is expected to read as no backup, whereas 42 is valid JSON but no object and
  // so fails while loading.
  for (const Case& c : {Case{"no backup", std::nullopt, "failed to load StateSync: error deserializing data: "},
                        Case{"empty backup", std::string(), nullptr},
                        Case{"not an object", std::string("42"), nullptr}}) {
    SCOPED_TRACE(c.name);
    // Clears the backup left by the previous case, so that the case without one really has none.
    fs::remove(backup_filename(store_path()));
    write_bytes(store_path(), "not json");
    if (c.backup) write_bytes(backup_filename(store_path()), *c.backup);
    auto store = load_store(store_path());
    ASSERT_FALSE(store);
    const std::string text = store.error().text();
    if (c.expected_start) {
      EXPECT_TRUE(text.starts_with(c.expected_start)) << text;
    }
    if (c.name == std::string("not an object")) {
      EXPECT_NE(text.find(", couldn't recover backup: the backup couldn't be loaded: error deserializing data: "),
                std::string::npos) << text;
    } else {
      EXPECT_TRUE(text.ends_with(", couldn't recover backup: no backup available")) << text;
    }
    // The backup is checked before the store file is moved, so these failures must leave the
    // damaged file at its path.
    EXPECT_EQ(read_bytes(store_path()), "not json") << "nothing was restored, so nothing moved";
    EXPECT_EQ(store.error().log_text().find("not json"), std::string::npos) << "log text carries no stored bytes";
  }
}

// The backup here is good, so a recovery would succeed if it were tried; the test shows that an
// I/O error on the store file doesn't start one.
TEST_F(StoreFiles, UnreadableFileIsLeftAlone) {
  fs::create_directories(store_path());  // reading a folder fails with an I/O error, even as root
  write_bytes(backup_filename(store_path()), R"({"a":1})");
  auto store = load_store(store_path());
  ASSERT_FALSE(store);
  ASSERT_TRUE(store.error().unreadable());
  EXPECT_TRUE(store.error().text().starts_with("failed to read StateSync: IO error: ")) << store.error().text();
  EXPECT_TRUE(store.error().text().ends_with(", the file is left as it is (" + store_path().string() + ")"))
      << store.error().text();
  EXPECT_TRUE(fs::is_directory(store_path()));
  EXPECT_TRUE(corrupt_copies(store_path()).empty());

  // The second guard: load_or_rebuild would pass this failure to before_rebuild, which has to
  // return an error before it moves anything.
  auto refused = detail::before_rebuild(store.error(), store_path());
  ASSERT_TRUE(refused) << "a rebuild must not replace a file it could not read";
  EXPECT_TRUE(fs::is_directory(store_path()));
}

// A backup that cannot be opened (a folder in its place, which even root cannot read as a file)
// is no damaged backup: the damaged store and the backup both stay, and no rebuild may follow.
TEST_F(StoreFiles, UnreadableBackupBesideADamagedStoreIsLeftAlone) {
  write_bytes(store_path(), "{broken");
  fs::create_directories(backup_filename(store_path()));
  auto store = load_store(store_path());
  ASSERT_FALSE(store);
  ASSERT_TRUE(store.error().unreadable()) << store.error().text();
  // The path in the message is the backup's, not the store's, so the user is told which of the two
  // files couldn't be read.
  EXPECT_TRUE(store.error().text().ends_with("(" + backup_filename(store_path()).string() + ")")) << store.error().text();
  auto refused = detail::before_rebuild(store.error(), store_path());
  ASSERT_TRUE(refused) << "a rebuild must not replace a store whose backup could not be read";
  EXPECT_EQ(read_bytes(store_path()), "{broken");
  EXPECT_TRUE(fs::is_directory(backup_filename(store_path())));
  EXPECT_TRUE(corrupt_copies(store_path()).empty());
  EXPECT_TRUE(corrupt_copies(backup_filename(store_path())).empty());
}

// With no backup present, before_rebuild skips the backup step and moves only the store file.
TEST_F(StoreFiles, RebuildAfterDamageKeepsTheOldFile) {
  write_bytes(store_path(), "{broken");
  auto failure = load_store(store_path());
  ASSERT_FALSE(failure);
  // An empty result is the permission to rebuild; the path must then be free and the old bytes
  // kept aside.
  EXPECT_FALSE(detail::before_rebuild(failure.error(), store_path()));
  EXPECT_FALSE(fs::exists(store_path()));
  const auto aside = corrupt_copies(store_path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_bytes(aside[0]), "{broken");
  // The failure is logged once and in its log form, which carries no stored bytes.
  EXPECT_EQ(log_.count("fatal StateSync error: " + failure.error().log_text()), 1u);
}

// The two moves follow so closely that their names may carry the same time; the second must then
// find another free name instead of replacing the first copy.
TEST_F(StoreFiles, MovingAsideNeverOverwritesAnEarlierCopy) {
  write_bytes(store_path(), "first");
  auto one = move_aside(store_path());
  write_bytes(store_path(), "second");
  auto two = move_aside(store_path());
  ASSERT_TRUE(one && *one && two && *two);
  EXPECT_NE(**one, **two);
  EXPECT_EQ(read_bytes(**one), "first");
  EXPECT_EQ(read_bytes(**two), "second");
  // Both files have been moved, so the path is empty: that is a success without a new path, not an
  // error.
  auto nothing = move_aside(store_path());
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

// The target folders don't exist yet, so this also shows that saving creates them.
TEST_F(StoreFiles, SaveWritesTheSameBytesToFileAndBackup) {
  auto store = StateStore::in_memory();
  store.inner()->set_raw_value_for_key("b", "2", StorageKind::Persistent);
  // The keys are set out of order and the nested object has a space, to show that the saved text
  // is sorted at both levels and compact.
  store.inner()->set_raw_value_for_key("a", "{\"y\":1, \"x\":0}", StorageKind::Persistent);
  // A temporary value must not reach the disk, so t is missing from the expected bytes.
  store.inner()->set_raw_value_for_key("t", "true", StorageKind::Temporary);
  const fs::path path = dir_ / "new" / "folder" / "S.Server.state_sync.json";
  ASSERT_TRUE(save_store_as_json(store, path));
  EXPECT_EQ(read_bytes(path), R"({"a":{"x":0,"y":1},"b":2})");
  EXPECT_EQ(read_bytes(backup_filename(path)), read_bytes(path));
}

// The two writes are independent: a failure of the first is returned and logged, but the second
// still has to happen.
TEST_F(StoreFiles, SaveStillWritesTheBackupWhenTheFileFails) {
  auto store = StateStore::in_memory();
  store.inner()->set_raw_value_for_key("a", "1", StorageKind::Persistent);
  fs::create_directories(store_path());  // the store file cannot be replaced
  auto saved = save_store_as_json(store, store_path());
  ASSERT_FALSE(saved);
  // The backup was written, so the error returned can only be the store file's.
  EXPECT_TRUE(saved.error().is_io());
  EXPECT_EQ(read_bytes(backup_filename(store_path())), R"({"a":1})");
  auto records = log_.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [](const auto& r) { return r.message.starts_with("failed to save StateSync main file: "); }));
}

// Fixes the exact wording for a panic with a message, a panic without one, and a schema newer than
// the build's.
TEST(LoadErrorTexts, PanicsShowTheirMessageInDebugForm) {
  // The message holds quotes and a line break, which the debug form must escape so that the error
  // stays on one line.
  const CorruptedError with(errors::Panic{std::string("bad \"thing\"\n")});
  EXPECT_EQ(with.text(), "the store panicked: Some(\"bad \\\"thing\\\"\\n\")");
  EXPECT_EQ(CorruptedError(errors::Panic{}).text(), "the store panicked: None");
  // The stored schema is 12 and the build's is 11, so the text reads 12 -> 11 and load_or_rebuild
  // would refuse to rebuild over it.
  const LoadError downgrade(sorvik_runtime_core::migration::Error(sorvik_runtime_core::migration::DowngradeNeeded{12, 11}));
  EXPECT_EQ(downgrade.text(), "can't automatically downgrade a StateSync (12 -> 11)");
  EXPECT_TRUE(downgrade.is_downgrade_needed());
}

}  // namespace
}  // namespace sorvik_statesync_utils
