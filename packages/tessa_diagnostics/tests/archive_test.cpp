/*
 * Checks the zip archive by writing real files into a temporary folder and reading their members
 * back, and the conversion to DOS time on its own. The archive tests follow one order: create,
 * add, commit, then read by path. They pin down that members count once committed, that a refused
 * member does not spoil the others, and that a taken file name is passed over.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "support.h"
#include "tessa_diagnostics/archive.h"

namespace tessa_diagnostics {
namespace {

using testing::member_names;
using testing::read_archive;
using testing::TempDir;
using testing::utc;

TEST(DosTime, UtcFieldsInTwoSecondStepsAndTheFormatsFirstDayOutsideItsYears) {
  struct Case {
    TimePoint at;
    std::uint16_t time;
    std::uint16_t date;
  };
  // Seconds are halved and rounded down, 13 to 6 and 59 to 29. Years count from 1980 in seven
  // bits: 2024 is 44 and 2107 is 127, the last that fits. Times outside that range become midnight
  // of 1 January 1980.
  const Case cases[] = {
      {utc(1980, 1, 1), 0, (1 << 5) | 1},
      {utc(2024, 5, 1, 13, 45, 13, 999999), (13 << 11) | (45 << 5) | 6, (44 << 9) | (5 << 5) | 1},
      {utc(2107, 12, 31, 23, 59, 59), (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
      {utc(1979, 12, 31, 23, 59, 59), 0, (1 << 5) | 1},
      {utc(2108, 1, 1), 0, (1 << 5) | 1},
      {utc(1969, 7, 20, 20, 17, 40), 0, (1 << 5) | 1},
  };
  for (const auto& c : cases) {
    const auto [time, date] = dos_time_date(c.at);
    EXPECT_EQ(time, c.time) << c.at.time_since_epoch().count();
    EXPECT_EQ(date, c.date) << c.at.time_since_epoch().count();
  }
}

TEST(Archive, AMemberOverFourGibibytesIsIoBeforeAnythingIsRead) {
  TempDir dir;
  auto archive = Archive::create(dir.path(), "big", [] { return utc(2024, 5, 1); });
  ASSERT_TRUE(archive);
  // Added before the refused member, to show that the archive can still be committed afterwards.
  ASSERT_TRUE(archive->add_file("small.txt", std::string("s")));
  // Address space only: never touched, so it costs no memory.
  const std::size_t size = kMaxMemberSize + 1;
  // PROT_NONE makes a read of any byte fault, so getting an error back shows that the size alone
  // was looked at.
  void* region = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const auto added = archive->add_file("huge.bin", std::span<const char>(static_cast<const char*>(region), size));
  ::munmap(region, size);
  // Checked after the unmap, since a failing ASSERT returns at once and would leave the region
  // mapped.
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().to_string(), "io error: Large file option has not been set");
  ASSERT_TRUE(archive->commit());
  EXPECT_EQ(member_names(*read_archive(archive->path())), std::vector<std::string>{"small.txt"});
}

TEST(Archive, ATakenNameGetsTheNextNumberAndAFreshFileIsAnEmptyArchive) {
  TempDir dir;
  const auto clock = [] { return utc(2024, 5, 1); };
  testing::ScopedEnv tz("TZ", "UTC0");
  // With "r-2.zip" occupied, the first archive takes "r.zip" and the second has to pass over 2 and
  // take 3.
  std::FILE* taken = std::fopen((dir.path() / "r-2.zip").c_str(), "w");
  std::fclose(taken);
  const auto first = Archive::create(dir.path(), "r", clock);
  const auto second = Archive::create(dir.path(), "r", clock);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path(), dir.path() / "r.zip");
  EXPECT_EQ(second->path(), dir.path() / "r-3.zip");
  const auto members = read_archive(first->path());
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->empty());
  // The folder must exist already; create does not make it.
  EXPECT_FALSE(Archive::create(dir.path() / "missing", "r", clock));
}

TEST(Archive, CommitsAppendAndUncommittedMembersAreDropped) {
  TempDir dir;
  {
    auto archive = Archive::create(dir.path(), "r", [] { return utc(2024, 5, 1); });
    ASSERT_TRUE(archive);
    ASSERT_TRUE(archive->add_folder("A"));
    ASSERT_TRUE(archive->add_file("A/one", std::string("1")));
    ASSERT_TRUE(archive->commit());
    ASSERT_TRUE(archive->add_file("two", std::string("2")));
    ASSERT_TRUE(archive->commit());
    // Never committed: the scope ends with this member pending, and the file is read after the
    // archive object is gone.
    ASSERT_TRUE(archive->add_file("dropped", std::string("3")));
  }
  const auto members = read_archive(dir.path() / "r.zip");
  ASSERT_TRUE(members);
  EXPECT_EQ(member_names(*members), (std::vector<std::string>{"A/", "A/one", "two"}));
  EXPECT_EQ((*members)[2].bytes, "2");
}

}  // namespace
}  // namespace tessa_diagnostics
