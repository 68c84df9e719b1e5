/*
 * Checks the cleanup of temporary files whose writer died, using real files in a fresh directory
 * for each test. One test covers the name pattern alone. The other forks a child that exits while
 * its temporary file is still there, surrounds that file with look-alikes, and expects the cleanup
 * to take only the child's file.
 */
#include "sorvik_utils/fs/abandoned.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "sorvik_utils/fs/temp_file.h"

namespace sorvik_utils::fs {
namespace {

namespace stdfs = std::filesystem;

class AbandonedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    std::string pattern = ::testing::TempDir() + "sorvik_abandoned_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = dir_ / "settings.plist";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    stdfs::remove_all(dir_, ignored);
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

  stdfs::path dir_;
  stdfs::path target_;
};

TEST_F(AbandonedTest, NamesOfOurTemporaryFilesOnly) {
  const std::string prefix = temp_prefix_for("settings.plist");
  EXPECT_EQ(prefix, ".settings.plist.tmp");
  EXPECT_TRUE(is_temp_name_for("settings.plist", prefix + "aZ09bY18cX27"));
  // Each name breaks the pattern in one way: a suffix of 11 characters, one of 13, a '-' among the
  // 12, another file's prefix, the target itself, and the prefix with no suffix.
  for (const std::string& name : {prefix + "aZ09bY18cX2", prefix + "aZ09bY18cX278", prefix + "aZ09bY18cX2-",
                                 std::string(".other.plist.tmpaZ09bY18cX27"), std::string("settings.plist"), prefix}) {
    EXPECT_FALSE(is_temp_name_for("settings.plist", name)) << name;
  }
}

// A writer that dies between creating its temporary file and the rename leaves the file; the
// kernel drops its lock, and the next opening removes it. A live writer's file, foreign names,
// folders and links are left.
TEST_F(AbandonedTest, RemovesWhatAKilledWriterLeftAndNothingElse) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto tmp = TempFile::create_in(dir_, temp_prefix_for("settings.plist"));
    // A non-zero exit reports a failed setup to the parent, which checks the status before going
    // on.
    if (!tmp || !tmp->write_all("half of a secret")) ::_exit(1);
    ::_exit(0);  // no destructor: as a kill mid-write leaves it
  }
  int status = 0;
  // Waiting for the child makes sure it has ended, and its lock is gone, before the cleanup runs.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(entries().size(), 1u);
  // The name is read while this is the only entry; the live file created next shares its prefix.
  const std::string abandoned = *entries().begin();

  auto live = TempFile::create_in(dir_, temp_prefix_for("settings.plist"));
  ASSERT_TRUE(live);
  const std::string prefix = temp_prefix_for("settings.plist");
  touch("settings.plist");
  touch(".other.plist.tmpaZ09bY18cX27");
  touch(prefix + "short");
  // The suffixes of this folder and the link below are 12 letters long and fit the pattern, so
  // only their file kind can spare them.
  stdfs::create_directory(dir_ / (prefix + "AAAAAAAAAAAA"));
  stdfs::create_symlink(dir_ / "settings.plist", dir_ / (prefix + "BBBBBBBBBBBB"));

  const auto removed = remove_abandoned_temp_files(target_);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].filename(), abandoned);
  const std::set<std::string> kept{"settings.plist", ".other.plist.tmpaZ09bY18cX27", prefix + "short",
                                   prefix + "AAAAAAAAAAAA", prefix + "BBBBBBBBBBBB", live->path().filename().string()};
  EXPECT_EQ(entries(), kept);
  // The live file must still be usable after the cleanup, so it is moved onto the existing target.
  EXPECT_TRUE(std::move(*live).persist(target_));
  // A target in a folder that does not exist gives an empty result.
  EXPECT_TRUE(remove_abandoned_temp_files(dir_ / "missing" / "settings.plist").empty());
}

}  // namespace
}  // namespace sorvik_utils::fs
