// TovelState's store file on temporary XDG folders, through load_or_rebuild and save_as_json: a
// fresh start, values across two opens, recovery from the backup with the damaged file kept
// aside, a newer schema refused with the files untouched, version 0 brought to 1, and the file's
// place beside the identity's main store file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_runtime/sorvik_statesync_utils/tests/aside_copies.h"
#include "sorvik_utils/log.h"

namespace sorvik_statesync_tovel {
namespace {

namespace fs = std::filesystem;
using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;
using kv_db::testing::write_bytes;
using sorvik_runtime_core::store::StorageKind;
using sorvik_runtime_core::sync::Origin;
using tessa_identity::AppIdentity;

// The exact bytes of a saved fresh store, compared as a whole, so a change to the schema's keys,
// defaults or version has to be made here too. A "__def__" entry records the default of its key,
// which the migration later compares with the stored value.
constexpr const char* kFreshFile =
    R"({"__def__counter":0,"__def__target_display_id":0,"__smoke_test__":0,"__version__":1,"counter":0,)"
    R"("target_display_id":0})";

// Each test runs on its own temporary data folder. Files are placed before open() when a test
// needs an earlier state, and then the root, the bytes on disk and the captured log are checked.
class TovelStoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    auto info = tessa_identity::AppInfo::from_bundle_id_str("com.tessaron.TessaronTovel", "1.0", "1");
    ASSERT_TRUE(info.has_value());
    info_.emplace(std::move(*info));
    // The paths below spell out this identity's folder and bundle name, so a bundle id resolved to
    // another identity would make every later check look in the wrong place.
    ASSERT_EQ(info_->identity.app_identity, AppIdentity::TessaronTovel);
  }
  // The environment belongs to the whole process, so the variable would otherwise carry over into
  // whatever test runs next.
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Written out by hand rather than taken from default_path, so that a wrong path in the code
  // under test can't agree with itself.
  fs::path folder() const { return dir_.path() / "tessaron" / "TessaronTovel"; }
  fs::path server_file() const { return folder() / "TessaronTovel-AppState.Server.state_sync.json"; }
  fs::path server_backup() const { return folder() / "TessaronTovel-AppState.Server.state_sync.bak"; }
  // Nothing has created the identity's folder when a test places its first file, so the parents
  // are made here.
  void place(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    write_bytes(path, bytes);
  }
  std::vector<fs::path> corrupt_copies() const { return sorvik_statesync_utils::testing::corrupt_copies(server_file()); }
  TovelState open() {
    auto root = TovelState::load_or_rebuild(*info_, Origin::Server);
    EXPECT_TRUE(root.has_value()) << (root ? "" : root.error().text());
    return std::move(*root);
  }
  // Returns void because ASSERT_TRUE needs it; a failed assertion leaves this helper, not the test
  // that called it.
  void save(const TovelState& root) {
    auto saved = root.save_as_json(AppIdentity::TessaronTovel, Origin::Server);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
  }

  // Declared first and so destroyed last, after the log capture has ended.
  TempDir dir_;
  std::optional<tessa_identity::AppInfo> info_;
  // Capturing starts with the fixture, before SetUp, so the messages of the first open() are
  // included in the counts.
  sorvik_utils::log::ScopedCapture log_;
};

// The cases cover the three origins and two organization folders. "-AppState" belongs in the file
// name but not in the folder, which is what keeps the file beside the main store yet distinct from
// it.
TEST_F(TovelStoreFile, PathCarriesAppStateInTheFileNameOnly) {
  struct Case {
    AppIdentity identity;
    Origin origin;
    const char* relative;
  };
  for (const Case& c : {Case{AppIdentity::TessaronTovel, Origin::Server, "tessaron/TessaronTovel/TessaronTovel-AppState.Server.state_sync.json"},
                        Case{AppIdentity::TessaronTovel, Origin::Client, "tessaron/TessaronTovel/TessaronTovel-AppState.Client.state_sync.json"},
                        Case{AppIdentity::TessaronDrennor, Origin::Either, "tessa-hq/TessaronDrennor/TessaronDrennor-AppState.Either.state_sync.json"}}) {
    SCOPED_TRACE(c.relative);
    const fs::path path = TovelState::default_path(c.identity, c.origin);
    EXPECT_EQ(path, dir_.path() / c.relative);
    // The same path has to come out of the call through an instance; a temporary root serves,
    // since it has no file of its own.
    EXPECT_EQ(TovelState::temporary()->obj_safe_default_path(c.identity, c.origin), path);
    // Beside the identity's main store file, in the same folder.
    const fs::path main = sorvik_runtime::store::GlobalState::default_path(c.identity, c.origin);
    EXPECT_EQ(path.parent_path(), main.parent_path());
    EXPECT_NE(path, main);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "tessaron")) << "computing a path creates nothing";
}

TEST_F(TovelStoreFile, StoreFileLiesBesideTheMainOne) {
  ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
  // The config folder is redirected for this one call, so that loading the main store can't depend
  // on the configuration of the machine running the test.
  auto main = sorvik_statesync_utils::load_or_rebuild<sorvik_runtime::store::GlobalState>(*info_, Origin::Server);
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(main.has_value()) << main.error().text();
  ASSERT_TRUE(main->save_as_json(AppIdentity::TessaronTovel, Origin::Server).has_value());
  save(open());

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // The full listing is compared, so a leftover or unexpected file fails the test as well as a
  // missing one.
  const std::vector<std::string> expected = {
      "TessaronTovel-AppState.Server.state_sync.bak",
      "TessaronTovel-AppState.Server.state_sync.json",
      "TessaronTovel.Server.state_sync.bak",
      "TessaronTovel.Server.state_sync.json",
  };
  EXPECT_EQ(names, expected);
  EXPECT_EQ(read_bytes(server_file()), kFreshFile) << "the two roots share no keys";
}

TEST_F(TovelStoreFile, FreshStartCreatesTheStoreAndSavingWritesFileAndBackup) {
  TovelState root = open();
  EXPECT_EQ(root.counter(), 0u);
  EXPECT_EQ(root.store_ref().path(), server_file());
  save(root);
  EXPECT_EQ(read_bytes(server_file()), kFreshFile);
  // Even the first save leaves a backup, with the same bytes as the file.
  EXPECT_EQ(read_bytes(server_backup()), kFreshFile);
  struct stat st {};
  ASSERT_EQ(::stat(server_file().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must let only the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(log_.count("Opening StateSync: " + server_file().string()), 1u);
  // An empty store has no stored version, and that must be reported neither as a migration from
  // version 0 nor as a failure.
  for (const auto& r : log_.records()) {
    EXPECT_EQ(r.message.find("successfully migrated"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("fatal StateSync error"), std::string::npos) << r.message;
  }
}

TEST_F(TovelStoreFile, PersistentValuesSurviveReopeningTemporaryOnesDoNot) {
  {
    // The inner scope ends this root before the next open, so the values read afterwards come from
    // the file and not from a store still in memory.
    TovelState root = open();
    root.set_counter(7);
    root.set_target_display_id(3);
    root.focused_input_field.set_text("word");
    root.focused_input_field.set_is_focused(true);
    root.focused_input_field.set_frame({1, 2, 3, 4});
    save(root);
  }
  TovelState again = open();
  EXPECT_EQ(again.counter(), 7u);
  EXPECT_EQ(again.target_display_id(), 3u);
  EXPECT_EQ(again.focused_input_field.text(), "");
  EXPECT_FALSE(again.focused_input_field.is_focused());
  EXPECT_EQ(again.focused_input_field.frame(), sorvik_runtime::store::types::Rect{});
  EXPECT_EQ(read_bytes(server_file()).find("focused_input_field"), std::string::npos)
      << "temporary keys never reach the file";
}

TEST_F(TovelStoreFile, DamagedFileIsRecoveredFromItsBackupAndKeptAside) {
  // The closing brace is missing, so the text doesn't parse. Its counter of 12 differs from the
  // backup's 5, which shows which file the values came from.
  const std::string damaged = R"({"counter":12, "secret":"s3cr3t")";
  place(server_file(), damaged);
  place(server_backup(), R"({"__version__":1,"counter":5,"target_display_id":9})");

  TovelState root = open();
  EXPECT_EQ(root.counter(), 5u);
  EXPECT_EQ(root.target_display_id(), 9u);
  const auto aside = corrupt_copies();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_bytes(aside[0]), damaged);
  // The rebuilt store was written at once, before any flush.
  EXPECT_EQ(read_bytes(server_file()), R"({"__version__":1,"counter":5,"target_display_id":9})");
  EXPECT_EQ(read_bytes(server_backup()), R"({"__version__":1,"counter":5,"target_display_id":9})");
  // Damaged content may hold private values, so no log message may quote it.
  for (const auto& r : log_.records()) EXPECT_EQ(r.message.find("s3cr3t"), std::string::npos) << r.message;
}

TEST_F(TovelStoreFile, DamagedFileWithoutBackupIsKeptAsideAndAFreshStoreMade) {
  place(server_file(), "not json");
  TovelState root = open();
  EXPECT_EQ(root.counter(), 0u);
  const auto aside = corrupt_copies();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_bytes(aside[0]), "not json");
  // Starting afresh without a save makes no backup.
  EXPECT_FALSE(fs::exists(server_backup()));
  std::size_t fatal = 0;
  for (const auto& r : log_.records()) {
    if (r.message.starts_with("fatal StateSync error: ")) ++fatal;
    EXPECT_EQ(r.message.find("not json"), std::string::npos) << r.message;
  }
  // The damage is reported exactly once, and the loop above also checks that the file's text isn't
  // quoted.
  EXPECT_EQ(fatal, 1u);
}

TEST_F(TovelStoreFile, NewerSchemaIsRefusedAndTheFilesAreLeftAlone) {
  const std::string newer = R"({"__version__":2,"counter":3})";
  place(server_file(), newer);
  // This backup is a readable version 1, so recovering from it would be possible; the test shows
  // that a newer main file rules that out.
  place(server_backup(), R"({"__version__":1,"counter":1})");

  auto loaded = TovelState::load(*info_, Origin::Server);
  ASSERT_FALSE(loaded.has_value());
  ASSERT_TRUE(loaded.error().is_downgrade_needed());
  EXPECT_EQ(loaded.error().text(), "can't automatically downgrade a StateSync (2 -> 1)");

  // The same refusal arrives here wrapped as a failed migration, while load reports it directly.
  auto root = TovelState::load_or_rebuild(*info_, Origin::Server);
  ASSERT_FALSE(root.has_value());
  const auto* failed = root.error().migration_failed();
  ASSERT_NE(failed, nullptr);
  const auto* downgrade = failed->error.downgrade_needed();
  ASSERT_NE(downgrade, nullptr);
  EXPECT_EQ(downgrade->current_version, 2u);
  EXPECT_EQ(downgrade->target_version, 1u);
  // Two opens were refused above, yet one fatal line is expected in total.
  EXPECT_EQ(log_.count("fatal StateSync error: can't automatically downgrade a StateSync (2 -> 1)"), 1u);

  EXPECT_EQ(read_bytes(server_file()), newer);
  EXPECT_EQ(read_bytes(server_backup()), R"({"__version__":1,"counter":1})");
  EXPECT_TRUE(corrupt_copies().empty());
}

TEST_F(TovelStoreFile, VersionZeroIsBroughtToOneKeepingItsValues) {
  place(server_file(), R"({"__version__":0,"counter":4,"target_display_id":8})");
  TovelState root = open();
  EXPECT_EQ(root.counter(), 4u);
  EXPECT_EQ(root.target_display_id(), 8u);
  // The raw value is the stored JSON text, hence a string and not a number.
  EXPECT_EQ(*root.store_ref().inner()->raw_value_for_key("__version__", StorageKind::Persistent), "1");
  EXPECT_EQ(log_.count("successfully migrated sorvik_statesync_tovel::TovelState from v0 to v1"), 1u);
}

// The file is already at version 1, so this migration works from the default records alone.
// Counter has 5 stored and 5 recorded, so it moves to the current default 0; target_display_id has
// 6 stored against 2 recorded, so 6 stays.
TEST_F(TovelStoreFile, ChangedDefaultRecordsAndRemovedKeysAreMigrated) {
  // "counter" still holds what was once its default: it follows the new default; a key the schema
  // no longer has is dropped with its record; a value the user changed is kept.
  place(server_file(),
        R"({"__def__counter":5,"__def__gone":1,"__def__target_display_id":2,"__version__":1,"counter":5,"gone":1,)"
        R"("target_display_id":6})");
  TovelState root = open();
  EXPECT_EQ(root.counter(), 0u);
  EXPECT_EQ(root.target_display_id(), 6u);
  EXPECT_FALSE(root.store_ref().inner()->contains_key("gone", StorageKind::Persistent));
  EXPECT_FALSE(root.store_ref().inner()->contains_key("__def__gone", StorageKind::Persistent));
}

TEST_F(TovelStoreFile, RebuildReplacesTheFileAndLeavesTheBackup) {
  place(server_file(), R"({"__version__":1,"counter":11})");
  // A save would never write a bare "{}", so finding these bytes again shows that the backup
  // wasn't rewritten. The old counter of 11 must not survive either.
  place(server_backup(), "{}");
  auto root = TovelState::rebuild(*info_, Origin::Server);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->counter(), 0u);
  EXPECT_EQ(read_bytes(server_backup()), "{}");
}

}  // namespace
}  // namespace sorvik_statesync_tovel
