/*
 * Checks the rate control's CSV recorder against a real file in a temporary directory made anew
 * for each test. Rows are generated from a running index, so the first column of a line read back
 * tells which call produced it. The recorder holds rows in memory and writes them a hundred at a
 * time, so a test that wants a partial block on disk calls flush before reading.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/libs/Codec/RateControl/qx_rate_control_recorder.h"
#include "app/libs/Codec/tests/rate_control_fakes.h"

namespace app::codec::rate_control {
namespace {

namespace fs = std::filesystem;

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ratecontrol-test-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters in place, so dir_ can be taken from
    // pattern only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "ratecontrol.txt";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void record(QXRateControlRecorder& recorder, int from, int count) {
    for (int i = from; i < from + count; ++i) {
      recorder.recordTime(i + 0.5, 0.005, 0.0125, 1e6, 2048000.25, QXRateControlDecision::Hold, i, i + 1);
    }
  }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  fs::path dir_;
  fs::path path_;
  testing::LogLines log_;
};

TEST_F(RecorderTest, WritesAHundredRowsAtATimeInOrder) {
  QXRateControlRecorder recorder(path_, log_.sink());
  record(recorder, 0, 99);
  EXPECT_FALSE(fs::exists(path_));
  record(recorder, 99, 1);
  auto written = lines();
  // A hundred rows and the header line.
  ASSERT_EQ(written.size(), 101u);
  EXPECT_EQ(written[0], "Time,Rtt,Raw Rtt,Smoothed Throughput,Raw Throughput,Decision,Previous Throughput,Updated Throughput");
  EXPECT_EQ(written[1], "0.5,0.005,0.0125,1000000,2048000.25,2,0,1");
  EXPECT_EQ(recorder.recordCount(), 0u);
  record(recorder, 100, 150);  // one more write at 200, the last 50 held
  EXPECT_EQ(lines().size(), 201u);
  recorder.flush();
  written = lines();
  ASSERT_EQ(written.size(), 251u);
  for (int i = 0; i < 250; ++i) {
    // Row i sits one line further down because of the header, and its time i + 0.5 prints as
    // "249.5" for the last one.
    EXPECT_EQ(written[static_cast<std::size_t>(i) + 1].substr(0, written[static_cast<std::size_t>(i) + 1].find(',')),
              std::to_string(i) + ".5");
  }
}

TEST_F(RecorderTest, ANewRecordingStartsTheFileAfresh) {
  {
    QXRateControlRecorder first(path_, log_.sink());
    record(first, 0, 3);
    first.flush();
  }
  QXRateControlRecorder second(path_, log_.sink());
  record(second, 10, 2);
  second.flush();
  const auto written = lines();
  // The header and the two new rows; had the first recording's three survived, there would be more
  // lines.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1].substr(0, 4), "10.5");
}

TEST_F(RecorderTest, APlantedSymlinkIsLeftAlone) {
  const fs::path target = dir_ / "victim";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, path_);
  QXRateControlRecorder recorder(path_, log_.sink());
  // A hundred rows fill a block, so a write is already attempted here, before the flush.
  record(recorder, 0, 100);
  recorder.flush();
  EXPECT_TRUE(fs::is_symlink(path_));
  std::stringstream content;
  content << std::ifstream(target).rdbuf();
  EXPECT_EQ(content.str(), "keep");
  const std::lock_guard guard(log_.lock);
  ASSERT_FALSE(log_.lines.empty());
  EXPECT_NE(log_.lines[0].find("not written"), std::string::npos);
}

}  // namespace
}  // namespace app::codec::rate_control
