// SorvikGeneratePerfReport in a program with a bundle, under temporary data and state folders:
// the archive's path, a null path pointer, and a report folder that cannot be made.
#include "framework/Foundation/qx_perf_report.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sorvik/state_store.h"
#include "sorvik_utils/log.h"

namespace framework::foundation {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder tree and in-memory state. The environment is process-wide, so
// each SetUp points the variables at its own root before the state is created.
class SorvikGeneratePerfReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qx-perf-report-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // HOME is redirected along with the XDG variables, since XDG paths default to places below it
    // and could otherwise reach the real user's files.
    for (const char* kind : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      fs::create_directories(root_ / kind);
      ::setenv(kind, (root_ / kind).c_str(), 1);
    }
    ASSERT_EQ(sorvik_global_state_new_in_memory(&tree_).code, SorvikResultSuccess);
  }
  void TearDown() override {
    sorvik_runtime_free(tree_);
    fs::remove_all(root_);
  }
  // Searches the whole root, so an archive written to an unexpected folder is counted too; the
  // comparison adds 0 or 1 per entry.
  std::size_t archives() const {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) n += entry.path().extension() == ".zip";
    return n;
  }

  fs::path root_;
  sorvik_runtime_handle* tree_ = nullptr;
};

TEST_F(SorvikGeneratePerfReportTest, ThePathOfAnArchiveInReports) {
  std::string path;
  ASSERT_TRUE(SorvikGeneratePerfReport(tree_, &path));
  EXPECT_TRUE(fs::is_regular_file(path));
  // The archive lies two levels below "reports": reports, one folder, then the file.
  EXPECT_EQ(fs::path(path).parent_path().parent_path().filename(), "reports");
  EXPECT_TRUE(path.starts_with((root_ / "XDG_DATA_HOME").string()));
}

TEST_F(SorvikGeneratePerfReportTest, ANullPathPointerIsRefusedAfterTheReport) {
  sorvik_utils::log::ScopedCapture capture;
  EXPECT_FALSE(SorvikGeneratePerfReport(tree_, nullptr));
  EXPECT_EQ(capture.count("Invalid argument, can't be NULL"), 1u);
  // The pointer is checked after the report is written, so a false result here still leaves one
  // archive on disk.
  EXPECT_EQ(archives(), 1u);
}

TEST_F(SorvikGeneratePerfReportTest, AReportFolderThatCannotBeMade) {
  // A regular file occupying the folder's name makes its creation fail whatever the user's
  // permissions are, which a read-only folder would not do for root.
  const fs::path blocker = root_ / "XDG_DATA_HOME" / "com.tessa-hq.TessaronDrennor";
  std::ofstream(blocker) << "a file where the folder goes";
  sorvik_utils::log::ScopedCapture capture;
  std::string path = "unchanged";
  EXPECT_FALSE(SorvikGeneratePerfReport(tree_, &path));
  // On failure the caller's string keeps its earlier value.
  EXPECT_EQ(path, "unchanged");
  bool logged = false;
  for (const auto& record : capture.records())
    logged |= record.message.starts_with("Failed to generate report (-1000): failed to generate perf report: ");
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace framework::foundation
