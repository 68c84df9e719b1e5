/*
 * Checks the SQLite gauge recorder on real database files: buffered gauges arrive in order,
 * opening drops old records, and housekeeping trims the rest. Each test writes through a recorder
 * in a fresh folder and reads the file back with read_all, after the recorder was released or
 * flushed, since gauges are buffered first.
 */
#include "sorvik_server/metrics_recorder.h"

#include <gtest/gtest.h>

#include "manager_harness.h"

namespace sorvik_server::metrics {
namespace {

using namespace std::chrono_literals;

TEST(SqliteGaugeRecorderTest, GaugesReachTheDatabaseInOrder) {
  testing::XdgFolders folders;
  const auto path = folders.root() / "metrics.db";
  {
    auto recorder = SqliteGaugeRecorder::open(path);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    (*recorder)->set_gauge("net_quality.rtt", 12.5);
    (*recorder)->set_gauge("net.packets_per_sec", 300);
  }  // releasing writes what is buffered
  auto rows = read_all(path);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "net_quality.rtt");
  EXPECT_EQ((*rows)[0].value, 12.5);
  EXPECT_EQ((*rows)[1].name, "net.packets_per_sec");
  EXPECT_GT((*rows)[1].timestamp, 1.7e9);
}

TEST(SqliteGaugeRecorderTest, OpeningRemovesRecordsPastTheRetention) {
  testing::XdgFolders folders;
  const auto path = folders.root() / "metrics.db";
  {
    auto recorder = *SqliteGaugeRecorder::open(path);
    recorder->set_gauge("video.fps", 60);
  }
  // Makes the record about 1.1 s old, just past the 1 s retention used when the file is opened
  // again.
  std::this_thread::sleep_for(1100ms);
  RecorderOptions keep_one_second;
  keep_one_second.retention_on_open = 1s;
  { auto recorder = *SqliteGaugeRecorder::open(path, keep_one_second); }
  EXPECT_TRUE(read_all(path)->empty());
}

TEST(SqliteGaugeRecorderTest, HousekeepingKeepsTheNewestRecords) {
  testing::XdgFolders folders;
  const auto path = folders.root() / "metrics.db";
  RecorderOptions options;
  options.flush_period = 10ms;
  options.housekeeping_period = 50ms;
  // Of the values 0 to 9 only 7, 8 and 9 may stay, so the last row read back is 9.
  options.housekeeping_max_records = 3;
  auto recorder = *SqliteGaugeRecorder::open(path, options);
  for (int i = 0; i < 10; ++i) recorder->set_gauge("rate_control.state", i);
  recorder->flush();
  // Polls because trimming runs on its own period, not as part of flush().
  EXPECT_TRUE(sorvik_net::testing::eventually([&] { return read_all(path)->size() == 3; }));
  EXPECT_EQ(read_all(path)->back().value, 9);
  // Opening does not create missing parent folders; it reports an error.
  EXPECT_FALSE(SqliteGaugeRecorder::open(folders.root() / "missing" / "metrics.db").has_value());
}

}  // namespace
}  // namespace sorvik_server::metrics
