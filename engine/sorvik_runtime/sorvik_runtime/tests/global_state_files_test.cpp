// The main root over its store file on temporary XDG folders: a first start, values across
// opens, recovery and rebuild with the old file kept aside, a newer store left alone, an older
// one stepped forward, and the client-side reset.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "main_store_files.h"
#include "node_test_support.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_statesync_utils/tests/aside_copies.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store {
namespace {

namespace fs = std::filesystem;
using kv_db::testing::read_bytes;
using kv_db::testing::write_bytes;
using node::Origin;
using sorvik_statesync_utils::load_or_rebuild;

// The helpers tie each test to one pair of files, the main store file and its backup. A test opens
// a root, lets it go at the end of an inner scope, edits or reads the bytes on disk, and opens
// again.
class GlobalStateFiles : public testing::MainStoreFiles {
 protected:
  fs::path backup() const { return sorvik_statesync_utils::backup_filename(file()); }
  // A failed open counts as a test failure here, so a test that expects a refusal calls
  // load_or_rebuild itself.
  GlobalState open(Origin side = Origin::Server) {
    auto root = load_or_rebuild<GlobalState>(info_, side);
    EXPECT_TRUE(root) << root.error().text();
    return std::move(*root);
  }
  // Writes the main file and its backup, whereas store.force_flush is used where a test needs just
  // the stored values. It returns void because ASSERT_TRUE leaves the function with a plain
  // return.
  void save(const GlobalState& root) { ASSERT_TRUE(root.save_as_json(info_.identity.app_identity, Origin::Server)); }
  // Counts the copies of the main file; copies made of the backup have to be looked up separately.
  std::size_t moved_aside() const { return sorvik_statesync_utils::testing::corrupt_copies(file()).size(); }
};

TEST_F(GlobalStateFiles, FirstStartCreatesTheStoreAndImportsOnce) {
  {
    // The capture has to exist before open(), because the import message is logged while the root
    // is being opened.
    sorvik_utils::log::ScopedCapture log;
    GlobalState root = open();
    EXPECT_EQ(log.count("Importing legacy StateSync data..."), 1u);
    EXPECT_TRUE(root.workspace.has_imported_legacy());
    ASSERT_TRUE(root.app_info.our_identity());
    save(root);
  }
  EXPECT_EQ(file(), dir_.path() / "data/tessa-hq/TessaronDrennor/TessaronDrennor.Server.state_sync.json");
  const std::string bytes = read_bytes(file());
  EXPECT_NE(bytes.find("\"__version__\":11"), std::string::npos);
  EXPECT_EQ(read_bytes(backup()), bytes);

  sorvik_utils::log::ScopedCapture log;
  GlobalState again = open();
  EXPECT_EQ(log.count("Importing legacy StateSync data..."), 0u);
}

TEST_F(GlobalStateFiles, PersistentValuesSurviveAndTemporaryOnesStartOver) {
  {
    GlobalState root = open();
    root.screen.set_current_rotation(270);
    root.drawing.set_stroke_preview_color("00FF00");
    root.screen.set_selected_screen_index(4);
    // There is no save_as_json here, so the flush has to be enough for the next open to find the
    // values.
    ASSERT_TRUE(root.store.force_flush());
  }
  GlobalState root = open();
  EXPECT_EQ(root.screen.current_rotation(), 270);
  EXPECT_EQ(root.drawing.stroke_preview_color(), "00FF00");
  // The index set to 4 was temporary, so the second root starts from its default of -1.
  EXPECT_EQ(root.screen.selected_screen_index(), -1);
}

TEST_F(GlobalStateFiles, DamagedFileIsRecoveredFromTheBackup) {
  {
    // The save at the end of this scope puts 90 into the backup. The damaged text below carries a
    // 9, so reading 90 afterwards shows that the value came from the backup and not from the
    // remains of the file.
    GlobalState root = open();
    root.screen.set_current_rotation(90);
    save(root);
  }
  write_bytes(file(), "{\"screen.current_rotation\": 9");  // cut short
  GlobalState root = open();
  EXPECT_EQ(root.screen.current_rotation(), 90);
  EXPECT_EQ(moved_aside(), 1u);
  EXPECT_NE(read_bytes(file()).find("\"screen.current_rotation\":90"), std::string::npos) << "written at once";
}

TEST_F(GlobalStateFiles, StoreThatDoesNotMigrateIsRecoveredFromTheBackup) {
  std::string secret;
  {
    GlobalState root = open();
    root.screen.set_current_rotation(90);
    // The first call stores a generated secret. Getting the same one after recovery proves that
    // the backup was used, since a fresh store would generate another and the damaged file says
    // "other".
    secret = root.connectivity.secret_or_generate();
    save(root);
  }
  std::size_t kept = 0;
  // All five are valid JSON, so parsing succeeds and it is the version that cannot be used: text,
  // a negative number, 2^32 (one more than 32 unsigned bits hold), null and an array.
  for (const char* version : {"\"eleven\"", "-3", "4294967296", "null", "[11]"}) {
    SCOPED_TRACE(version);
    // The rotation of 0 and the secret "other" differ from the backup's values, so neither can
    // pass for recovered data. Doubled braces are fmt's way of writing a literal brace.
    write_bytes(file(), fmt::format(R"({{"__version__":{},"screen.current_rotation":0,"connectivity.secret":"other"}})", version));
    // Read before open(), because recovery happens inside it and the comparison below needs the
    // earlier bytes.
    const std::string backup_before = read_bytes(backup());
    GlobalState root = open();
    EXPECT_EQ(root.screen.current_rotation(), 90);
    EXPECT_EQ(root.connectivity.secret_or_generate(), secret);
    // Earlier copies stay in place, so the count grows by one each round, from 1 to 5.
    EXPECT_EQ(moved_aside(), ++kept) << "the wrong-shaped file is kept";
    EXPECT_EQ(read_bytes(backup()), backup_before) << "recovery never changes the backup";
    // Comes after the backup comparison, since a save may rewrite the backup. It leaves a usable
    // pair for the next round.
    save(root);
  }
}

TEST_F(GlobalStateFiles, RebuildNeverReplacesABackupThatCouldNotStandIn) {
  fs::create_directories(file().parent_path());
  // The main file is not JSON, and this backup is JSON with a version that cannot be read. Neither
  // can be opened, so the root starts from defaults: rotation 0, not the 90 written here.
  const std::string backup_bytes = R"({"__version__":"eleven","screen.current_rotation":90})";
  write_bytes(file(), "{broken");
  write_bytes(backup(), backup_bytes);
  {
    GlobalState root = open();
    EXPECT_EQ(root.screen.current_rotation(), 0);
    save(root);
  }
  // Once the save is done, the old backup's bytes must still exist under another name, because
  // they may be the last trace of the user's data.
  const auto kept = sorvik_statesync_utils::testing::corrupt_copies(backup());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_bytes(kept[0]), backup_bytes);
  EXPECT_EQ(read_bytes(backup()), read_bytes(file())) << "the next save starts a new backup";
}

TEST_F(GlobalStateFiles, DamagedFileWithoutBackupIsKeptAsideAndStartedAfresh) {
  fs::create_directories(file().parent_path());
  // Valid JSON, but an array where the store needs an object, so it counts as damaged. With no
  // backup to turn to, the defaults apply.
  write_bytes(file(), "[\"not a store\"]");
  GlobalState root = open();
  EXPECT_EQ(root.screen.current_rotation(), 0);
  EXPECT_EQ(moved_aside(), 1u);
}

TEST_F(GlobalStateFiles, NewerStoreIsRefusedAndLeftAsItIs) {
  fs::create_directories(file().parent_path());
  const std::string newer = R"({"__version__":12,"screen.current_rotation":90})";
  write_bytes(file(), newer);
  // A version above 11 is an error even for load_or_rebuild: it neither recovers nor rebuilds, as
  // either would replace data that a newer program can still read.
  auto root = load_or_rebuild<GlobalState>(info_, Origin::Server);
  ASSERT_FALSE(root);
  ASSERT_TRUE(root.error().migration_failed());
  EXPECT_TRUE(root.error().migration_failed()->error.downgrade_needed());
  SorvikResult code = sorvik_runtime_core::error::opening_result(root.error());
  EXPECT_EQ(code.code, SorvikResultStateSyncDowngradeError);
  // The message carries the stored version first and the supported one second, as bare numbers.
  EXPECT_STREQ(code.msg, "12,11");
  // The result is given up here, so the check on its message has to come first.
  sorvik_ffi_core::discard(code);
  EXPECT_EQ(read_bytes(file()), newer);
  EXPECT_EQ(moved_aside(), 0u);
}

TEST_F(GlobalStateFiles, OlderStoreIsSteppedForward) {
  fs::create_directories(file().parent_path());
  write_bytes(file(), R"({"__version__":2,"debug.gpu_cursor_rendering":true,"screen.current_rotation":90})");
  GlobalState root = open();
  EXPECT_EQ(root.screen.current_rotation(), 90);
  EXPECT_EQ(testing::raw(root.store, "__version__", node::StorageKind::Persistent), "11");
  // The key was in the file at version 2, and a step on the way to 11 removes it. The rotation,
  // which no step touches, keeps its 90.
  EXPECT_EQ(testing::raw(root.store, "debug.gpu_cursor_rendering", node::StorageKind::Persistent), "<absent>");
}

TEST_F(GlobalStateFiles, ClientSideResetsTheAllowedLinkType) {
  {
    // Both sides store the same non-default value and flush it. The client then reads Any while
    // the server still reads WifiOnly, so the change comes from opening as the client and not from
    // a lost write.
    GlobalState client = open(Origin::Client);
    client.connectivity.set_allowed_data_link_type(connectivity::AllowedDataLinkType::WifiOnly);
    ASSERT_TRUE(client.store.force_flush());
    GlobalState server = open(Origin::Server);
    server.connectivity.set_allowed_data_link_type(connectivity::AllowedDataLinkType::WifiOnly);
    ASSERT_TRUE(server.store.force_flush());
  }
  EXPECT_EQ(open(Origin::Client).connectivity.allowed_data_link_type(), connectivity::AllowedDataLinkType::Any);
  EXPECT_EQ(open(Origin::Server).connectivity.allowed_data_link_type(), connectivity::AllowedDataLinkType::WifiOnly);
}

TEST_F(GlobalStateFiles, RebuildStartsOverAndLeavesTheBackup) {
  {
    GlobalState root = open();
    root.screen.set_current_rotation(90);
    save(root);
  }
  // Calls rebuild directly although the saved file is sound, so nothing is read back: the rotation
  // is 0 and the legacy import has not run, unlike after open() on a first start.
  auto rebuilt = GlobalState::rebuild(info_, Origin::Server);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->screen.current_rotation(), 0);
  EXPECT_FALSE(rebuilt->workspace.has_imported_legacy());
  EXPECT_NE(read_bytes(backup()).find("\"screen.current_rotation\":90"), std::string::npos);
  // A root belongs to one side. Either is meant for queries such as synced_keys, and load throws
  // on it instead of returning an error.
  EXPECT_THROW((void)GlobalState::load(info_, Origin::Either), std::invalid_argument);
}

}  // namespace
}  // namespace sorvik_runtime::store
