/*
 * Checks which names count as temporary files and how a process ends while one of its threads is
 * still writing one. Each exit test forks a child whose detached thread holds a TempFile while its
 * main thread calls exit_after_writes; the parent then judges by the exit status and by what is
 * left in the test directory. The last test asks for the list of files being written within the
 * test process itself.
 */
#include "sorvik_utils/fs/exit_after_writes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "sorvik_utils/fs/temp_file.h"

namespace sorvik_utils::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The accepted forms are ".tmp" plus six letters or digits, or a dot, a non-empty name, ".tmp" and
// twelve of them. Near misses have five or seven characters, a dash, no leading dot or an empty
// name.
TEST(TemporaryName, TellsOurTemporaryFilesFromOthers) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".tmpAb3dE9", true},                                      // a store's staged file
      {".TessaPeerData-Server.json.tmpyBGKNvFeXr7D", true},     // write_atomically()
      {".com.tessa-hq.TessaronDrennorMac.plist.tmp80BTl5fBihJx", true},
      {".tmpAb3dE", false},
      {".tmpAb3dE9x", false},
      {".tmpAb3-E9", false},
      {".x.tmpAb3dE9", false},
      {"store.json.tmpyBGKNvFeXr7D", false},
      {"..tmpyBGKNvFeXr7D", false},
      {"TessaronDrennor.Server.state_sync.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.ours) << c.name;
}

class ExitAfterWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern holds the real directory name afterwards.
    std::string pattern = ::testing::TempDir() + "sorvik_exit_writes_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    stdfs::remove_all(dir_, ignored);
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  // A child whose writer thread holds its temporary file for `writing`, while its main thread
  // ends the process with a limit of `limit`; the child's exit status.
  int endDuringAWrite(std::chrono::milliseconds writing, std::chrono::milliseconds limit) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The thread is detached because the process has to end while it may still be asleep;
      // joining it would hide the race under test.
      std::thread([this, writing] {
        auto file = TempFile::create_in(dir_, temp_prefix_for("store.json"));
        // Exit codes 3 and 4 mark a failed create or write and a failed persist, so neither can
        // pass for the expected 7.
        if (!file || !file->write_all("{\"saved\":true}")) ::_exit(3);
        std::this_thread::sleep_for(writing);
        if (!std::move(*file).persist(dir_ / "store.json")) ::_exit(4);
      }).detach();
      while (temporary_files_being_written().empty()) std::this_thread::sleep_for(1ms);
      // Reached only once the temporary file is listed as being written; an earlier call could
      // find nothing to wait for and the test would prove nothing.
      exit_after_writes(7, limit);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -1, which matches no expected exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  stdfs::path dir_;
};

TEST_F(ExitAfterWrites, AWriteInProgressIsFinishedFirst) {
  // The write needs 300 ms of a 5000 ms limit, so the rename to store.json must happen before the
  // exit.
  EXPECT_EQ(endDuringAWrite(300ms, 5000ms), 7);
  EXPECT_EQ(entries(), std::set<std::string>{"store.json"});
  std::ifstream in(dir_ / "store.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"saved\":true}");
}

TEST_F(ExitAfterWrites, AWriteThatOutlastsTheLimitLeavesNoTemporaryFile) {
  // Here the limit of 100 ms runs out long before the 5000 ms write, so the staged file must be
  // removed and store.json must not appear.
  EXPECT_EQ(endDuringAWrite(5000ms, 100ms), 7);
  EXPECT_EQ(entries(), std::set<std::string>{});
}

TEST_F(ExitAfterWrites, OnlyWritesInProgressAreListed) {
  auto file = TempFile::create_in(dir_, temp_prefix_for("store.json"));
  ASSERT_TRUE(file);
  std::ofstream(dir_ / ".tmpAb3dE9") << "left by a killed writer, open here but not locked";
  // Keeps the file open in this process, so neither a matching name nor an open descriptor is
  // enough to be listed.
  std::ifstream unlocked(dir_ / ".tmpAb3dE9");
  EXPECT_EQ(temporary_files_being_written(), std::vector<stdfs::path>{file->path()});
  ASSERT_TRUE(std::move(*file).persist(dir_ / "store.json"));
  EXPECT_TRUE(temporary_files_being_written().empty());
}

}  // namespace
}  // namespace sorvik_utils::fs
