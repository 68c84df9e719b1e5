/*
 * Runs flushes against real files in temporary directories and checks the bytes written, the file
 * mode, the order of the sync steps and what is left on disk after a failure. Flusher::flush_db
 * and flush() start from a database, flush_bytes takes finished bytes, and detail::write_in_place
 * is the fallback called directly. Several tests end with tmp_files, which must find no staged
 * file, whether the write succeeded or failed.
 */
#include "sorvik_runtime/kv_db/flusher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_utils/log.h"

namespace kv_db::flusher {
namespace {

using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;
using kv_db::testing::write_bytes;

std::vector<std::string> tmp_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with(".tmp")) out.push_back(name);
  }
  return out;
}

// Keeps the permission, set-id and sticky bits and drops the file type. If stat fails, the zeroed
// struct gives 0, which matches none of the modes expected here, so a missing file fails the
// comparison.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FlushDb, EmptyDatabaseWritesTwoBytesAndCreatesTheDirectory) {
  TempDir dir;
  auto path = dir / "a" / "b" / "state.json";
  auto db = KvDb::open(path);
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(Flusher::flush_db(*db).has_value());
  EXPECT_EQ(read_bytes(path), "{}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(tmp_files(path.parent_path()).empty());
}

TEST(FlushDb, MembersInByteOrderValuesNormalised) {
  TempDir dir;
  auto path = dir / "state.json";
  auto db = KvDb::open(path);
  db->set_raw_value_for_key("b", "1");
  db->set_raw_value_for_key("a.b", "2");
  db->set_raw_value_for_key("A", "3");
  db->set_raw_value_for_key("a", R"( { "z" : 1 , "m" : [ 1.50 , "x\u00e9" ] } )");
  db->set_raw_value_for_key("s", "\"line\\nbreak \xC3\xA9\"");
  ASSERT_TRUE(db->flush().has_value());
  EXPECT_EQ(read_bytes(path), "{\"A\":3,\"a\":{\"m\":[1.5,\"x\xC3\xA9\"],\"z\":1},\"a.b\":2,\"b\":1,\"s\":\"line\\nbreak \xC3\xA9\"}");
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

TEST(FlushDb, InvalidEntryFailsAndTouchesNothing) {
  TempDir dir;
  auto path = dir / "state.json";
  write_bytes(path, R"({"keep":1})");
  {
    auto db = KvDb::open(path);
    db->set_raw_value_for_key("broken", "{oops");
    auto r = db->flush();
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(r.error().is_deserialization());
    EXPECT_EQ(r.error().deserialization()->raw_data, "{oops");
    EXPECT_EQ(read_bytes(path), R"({"keep":1})");
    // Leaves the database with encodable values only by the time it is destroyed.
    db->remove_key_raw("broken");
  }
  auto missing_dir = dir / "never" / "state.json";
  auto db = KvDb::open(missing_dir);
  db->set_raw_value_for_key("broken", "{oops");
  EXPECT_FALSE(db->flush().has_value());
  // The encoding fails before the parent directory is made, so not even an empty directory
  // appears.
  EXPECT_FALSE(std::filesystem::exists(missing_dir.parent_path()));
  db->remove_key_raw("broken");
}

TEST(FlushDb, InMemorySucceedsWithoutFiles) {
  auto db = KvDb::in_memory();
  // This value could not be encoded, so success shows that flushing a database without a file does
  // not depend on its values.
  db.set_raw_value_for_key("a", "not json");
  EXPECT_TRUE(Flusher::flush_db(db).has_value());
}

TEST(FlushBytes, FileWhereTheDirectoryShouldBeIsIoErrorWithoutLog) {
  TempDir dir;
  write_bytes(dir / "blocker", "x");
  sorvik_utils::log::ScopedCapture capture;
  // The parent of the target is a regular file, so this fails before there is a rename to fall
  // back from, and nothing is logged.
  auto r = Flusher::flush_bytes(dir / "blocker" / "state.json", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(error::Error(r.error()).text().rfind("IO error: ", 0), 0u);
  EXPECT_TRUE(capture.records().empty());
}

TEST(FlushBytes, FailedRenameLogsAndTriesTheFallback) {
  TempDir dir;
  auto target = dir / "state.json";
  std::filesystem::create_directory(target);
  write_bytes(target / "inside", "x");  // a non-empty directory cannot be replaced
  sorvik_utils::log::ScopedCapture capture;
  auto r = Flusher::flush_bytes(target, "{}");
  ASSERT_FALSE(r.has_value());
  // Replacing a directory with a file gives EISDIR, 21 on Linux. The logged text and the returned
  // one agree, as the fallback cannot write to a directory either.
  EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, sorvik_utils::log::Level::Error);
  EXPECT_EQ(records[0].target, "kv_db::flusher");
  EXPECT_EQ(records[0].message, "failed to flush KvDb atomically: Is a directory (os error 21), trying fallback flush");
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

TEST(FlushBytes, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "state.json";
  // Longer than the new text, so any remaining tail would show in the comparison. The mode set
  // next differs from 0600, which shows that the target takes the staged file's mode and does not
  // keep its own.
  write_bytes(target, std::string(4096, 'o'));
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(Flusher::flush_bytes(target, R"({"new":true})").has_value());
  EXPECT_EQ(read_bytes(target), R"({"new":true})");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

// The hook's lambda captures nothing and therefore records into these namespace-scope variables;
// the test clears the vector before installing it.
std::mutex steps_mutex;
std::vector<std::string> steps;

TEST(FlushBytes, SyncsTheFileBeforeTheRenameAndTheDirectoryAfter) {
  TempDir dir;
  steps.clear();
  detail::set_step_hook([](std::string_view step, const std::filesystem::path& path) {
    std::lock_guard lock(steps_mutex);
    steps.push_back(std::string(step) + ":" + path.filename().string());
  });
  ASSERT_TRUE(Flusher::flush_bytes(dir / "state.json", "{}").has_value());
  // Removed before the checks below, because a failed ASSERT_EQ returns at once and would leave
  // the hook in place for later tests.
  detail::set_step_hook(nullptr);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_TRUE(steps[0].starts_with("file:.tmp")) << steps[0];
  // The prefix "file:.tmp" has 9 characters and the random part 6, so the step is 15 long.
  EXPECT_EQ(steps[0].size(), std::string("file:.tmp").size() + 6);
  EXPECT_EQ(steps[1], "rename:state.json");
  EXPECT_EQ(steps[2].rfind("directory:", 0), 0u);
}

TEST(Fallback, RewritesInPlaceWholeWithMode0600) {
  TempDir dir;
  auto target = dir / "state.json";
  // Both old properties must go: 100 bytes have to shrink to 2, and 0666 has to become 0600. A
  // mode passed to open applies only to a file it creates, so an existing one needs its mode
  // changed explicitly.
  write_bytes(target, std::string(100, 'x'));
  ::chmod(target.c_str(), 0666);
  ASSERT_TRUE(detail::write_in_place(target, "{}").has_value());
  EXPECT_EQ(read_bytes(target), "{}");
  EXPECT_EQ(mode_of(target), 0600u);
  auto fresh = dir / "fresh.json";
  ASSERT_TRUE(detail::write_in_place(fresh, "{\"a\":1}").has_value());
  EXPECT_EQ(read_bytes(fresh), "{\"a\":1}");
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(Fallback, RefusesASymbolicLinkInTheStoreFilesPlace) {
  TempDir dir;
  auto other = dir / "other.txt";
  write_bytes(other, "someone else's file");
  ::chmod(other.c_str(), 0644);
  auto target = dir / "state.json";
  std::filesystem::create_symlink(other, target);
  auto r = detail::write_in_place(target, "{}");
  ASSERT_FALSE(r.has_value());
  // ELOOP, 40 on Linux. The linked file keeps its bytes and its mode, so the refusal comes before
  // any truncation, write or mode change.
  EXPECT_EQ(r.error().message, "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_bytes(other), "someone else's file");
  EXPECT_EQ(mode_of(other), 0644u);
}

TEST(FlushBytesDeath, PathWithoutDirectoryEndsTheProcess) {
  // EXPECT_DEATH runs the call in a child process, so the test program survives it. An empty path
  // has no parent, and the root has no directory above it.
  EXPECT_DEATH((void)Flusher::flush_bytes("", "{}"), "path must be in a parent directory");
  EXPECT_DEATH((void)Flusher::flush_bytes("/", "{}"), "path must be in a parent directory");
}

}  // namespace
}  // namespace kv_db::flusher
