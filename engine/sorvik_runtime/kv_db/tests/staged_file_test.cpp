// Staged files of the atomic write: opening a store removes the ones that a killed writer left
// beside it, and only those: a staged file that a live writer holds, and every other file, stay.
#include "sorvik_runtime/kv_db/staged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_utils/log.h"

namespace kv_db::staged_file {
namespace {

using kv_db::testing::file_names;
using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;
using kv_db::testing::write_bytes;

TEST(StagedFiles, NamesAreTmpAndSixLettersOrDigits) {
  for (const char* name : {".tmpAbC123", ".tmp000000", ".tmpzzzzzz"}) EXPECT_TRUE(is_staged_name(name)) << name;
  // Each name breaks one part of the pattern: length, permitted characters, position of the prefix
  // or its case. The accented letter takes two bytes, so that name does have six bytes after
  // ".tmp" and is refused for its characters alone.
  for (const char* name : {".tmpAbC12", ".tmpAbC1234", ".tmp-bC123", "x.tmpAbC12", ".TMPAbC123", ".tmpAb\xC3\xA9" "12",
                           "state.json.tmp"}) {
    EXPECT_FALSE(is_staged_name(name)) << name;
  }
}

TEST(StagedFiles, OpeningAStoreRemovesOnlyWhatNoWriterHolds) {
  TempDir dir;
  const auto store = dir / "App.Server.state_sync.json";
  write_bytes(store, "{\"a\":1}");
  for (const char* other : {"App.Server.state_sync.bak", "App.Server.state_sync.json.corrupt-20240101T000000Z",
                            ".tmpAbC12", ".tmp-bC123", "notes.tmpAbC123"}) {
    write_bytes(dir / other, "x");
  }
  write_bytes(dir / ".tmpDead01", "{\"a\":");  // its writer was killed
  write_bytes(dir / ".tmpDead02", "");
  // The name fits the pattern, but it is a directory and must stay.
  std::filesystem::create_directory(dir / ".tmpDir003");
  write_bytes(dir / ".tmpLive04", "{\"a\":2");
  int live = ::open((dir / ".tmpLive04").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // An flock belongs to the open file description, so this lock conflicts with one tried through a
  // separate open, even within the same process.
  ASSERT_EQ(::flock(live, LOCK_EX), 0) << "a writer in the middle of its flush";

  // Taken after the setup and before the open. Comparing whole sets then shows both that nothing
  // else was removed and that nothing was left behind.
  auto before = file_names(dir.path());
  sorvik_utils::log::ScopedCapture log;
  auto db = KvDb::open(store);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->raw_value_for_key("a").value(), "1");

  before.erase(".tmpDead01");
  before.erase(".tmpDead02");
  EXPECT_EQ(file_names(dir.path()), before);
  EXPECT_EQ(log.count("removed " + (dir / ".tmpDead01").string() + ", left by an interrupted flush"), 1u);
  EXPECT_EQ(read_bytes(dir / ".tmpLive04"), "{\"a\":2");
  ::close(live);
}

TEST(StagedFiles, AStagedFileIsLockedUntilRenamedAndGoneAfterAFailure) {
  TempDir dir;
  std::filesystem::path seen;
  {
    auto staged = StagedFile::create_in(dir.path());
    ASSERT_TRUE(staged);
    seen = staged->path();
    EXPECT_TRUE(is_staged_name(seen.filename().string()));
    // Needs its own open: a duplicate of the writer's descriptor would share its lock and the
    // attempt would succeed.
    int other = ::open(seen.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held by its writer";
    ::close(other);
    remove_abandoned(dir.path());
    EXPECT_TRUE(std::filesystem::exists(seen));
    ASSERT_EQ(::write(staged->fd(), "{}", 2), 2);
    ASSERT_TRUE(staged->rename_onto(dir / "state.json"));
  }
  // The first staged file has been destroyed by now, so its destructor must leave the renamed file
  // in place.
  EXPECT_EQ(file_names(dir.path()), std::set<std::string>{"state.json"});
  {
    // Never renamed, so leaving the block has to delete it.
    auto staged = StagedFile::create_in(dir.path());
    ASSERT_TRUE(staged);
    seen = staged->path();
  }
  EXPECT_FALSE(std::filesystem::exists(seen)) << "an abandoned write removes its file";
}

}  // namespace
}  // namespace kv_db::staged_file
