/*
 * Checks the log file that changes its name with the UTC day, against real files in a scratch
 * folder. Time comes from a clock the tests set by hand, and a write after the date has moved on
 * is what triggers the switch to a new file. The tests cover when lines reach the disk, which old
 * files are removed and how a failed start is reported.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

#include "support.h"
#include "tessa_tracing/rolling_file.h"

namespace tessa_tracing {
namespace {

using testing::file_names;
using testing::lines_of;
using testing::ManualClock;
using testing::TempDir;
using testing::utc;

class RollingFileTest : public ::testing::Test {
 protected:
  // Gives null after recording the failure, so callers must assert on the result before using it.
  std::unique_ptr<RollingFile> open(const std::string& prefix = "TessaronDrennor") {
    auto file = RollingFile::create(dir_.path() / "logs", prefix, clock_.clock());
    EXPECT_TRUE(file) << file.error().to_string();
    return file ? std::move(*file) : nullptr;
  }
  std::filesystem::path logs() const { return dir_.path() / "logs"; }

  TempDir dir_;
  // One microsecond before UTC midnight, so the smallest step forward already lands on the next
  // day.
  ManualClock clock_{utc(2026, 12, 17, 23, 59, 59, 999999)};
};

TEST_F(RollingFileTest, OpensTheUtcDaysFileAtOnceAndSwitchesAtUtcMidnight) {
  auto file = open();
  ASSERT_TRUE(file);
  const auto first = logs() / "TessaronDrennor.2026-12-17.jsonl";
  EXPECT_EQ(file->current_path(), first);
  EXPECT_TRUE(std::filesystem::exists(first));  // before any line
  file->write("a\n");
  clock_.set(utc(2026, 12, 18));
  file->write("b\n");
  file->write("c\n");
  // Read before any flush(): only the switch itself can have put "a" on disk.
  EXPECT_EQ(lines_of(first), (std::vector<std::string>{"a"}));  // the switch wrote out the old day's lines
  file->flush();
  const auto second = logs() / "TessaronDrennor.2026-12-18.jsonl";
  EXPECT_EQ(file->current_path(), second);
  EXPECT_EQ(lines_of(first), (std::vector<std::string>{"a"}));
  EXPECT_EQ(lines_of(second), (std::vector<std::string>{"b", "c"}));
}

TEST_F(RollingFileTest, AppendsToAFileOfTheSameDayLeftByAnEarlierRun) {
  std::filesystem::create_directories(logs());
  // Written before the log is opened, so opening with truncation would lose "earlier".
  kv_db::testing::write_bytes(logs() / "TessaronDrennor.2026-12-17.jsonl", "earlier\n");
  auto file = open();
  ASSERT_TRUE(file);
  file->write("later\n");
  file->flush();
  EXPECT_EQ(lines_of(file->current_path()), (std::vector<std::string>{"earlier", "later"}));
}

TEST_F(RollingFileTest, NineDaysLeaveSevenFilesAndOtherNamesAndFoldersStay) {
  // Its name has both the prefix and the ending that log files have, so only its being a folder
  // keeps it from being removed.
  std::filesystem::create_directories(logs() / "TessaronDrennor.old.jsonl");  // a folder with a matching name
  kv_db::testing::write_bytes(logs() / "VexaDisplay.2026-01-01.jsonl", "other stem\n");
  kv_db::testing::write_bytes(logs() / "TessaronDrennor.2026-01-01.txt", "other ending\n");
  // Moves the clock back before opening; otherwise a file for 17 December would be created and
  // counted too.
  clock_.set(utc(2026, 12, 1, 12));
  auto file = open();
  ASSERT_TRUE(file);
  // Day 1 is already open, so the loop makes eight switches and nine files in total. Seven are
  // kept, which removes days 1 and 2.
  for (unsigned day = 1; day <= 9; ++day) {
    clock_.set(utc(2026, 12, day, 12));
    file->write("line\n");
  }
  std::set<std::string> expected{"TessaronDrennor.old.jsonl", "VexaDisplay.2026-01-01.jsonl",
                                 "TessaronDrennor.2026-01-01.txt"};
  for (unsigned day = 3; day <= 9; ++day) expected.insert("TessaronDrennor.2026-12-0" + std::to_string(day) + ".jsonl");
  EXPECT_EQ(file_names(logs()), expected);
}

TEST_F(RollingFileTest, WithoutAPrefixFilesAreNamedByTheDateAlone) {
  auto file = open("");
  ASSERT_TRUE(file);
  // An empty prefix also drops the dot that would follow it.
  EXPECT_EQ(file->current_path(), logs() / "2026-12-17.jsonl");
  EXPECT_EQ(log_file_name("", "2026-12-17"), "2026-12-17.jsonl");
}

TEST_F(RollingFileTest, AFolderThatCannotBeMadeOrAFileThatCannotBeOpenedFailsWithItsContext) {
  // A plain file used as a parent folder makes creating the directory fail with error 20.
  kv_db::testing::write_bytes(dir_.path() / "plain", "x");
  auto no_dir = RollingFile::create(dir_.path() / "plain" / "logs", "T", clock_.clock());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().to_string(), "Failed to initialize tracing appender: failed to create log directory: Not a "
                                        "directory (os error 20)");
  // This time the folder exists and the failure comes from opening the file, which gives error 21
  // and a different middle part in the message.
  std::filesystem::create_directories(logs() / "T.2026-12-17.jsonl");  // a folder where the file belongs
  auto no_file = RollingFile::create(logs(), "T", clock_.clock());
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().to_string(),
            "Failed to initialize tracing appender: failed to create initial log file: Is a directory (os error 21)");
}

}  // namespace
}  // namespace tessa_tracing
