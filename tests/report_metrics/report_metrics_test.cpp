/*
 * Checks that gauges written by the server's recorder come out of the diagnostics export as CSV,
 * and where each edition's database lies. The fixture first points the XDG directories into a
 * temporary folder, then record() writes the database and run_export() reads it. Both derive the
 * path from the same `info_`, so a disagreement between writer and reader would show as missing
 * rows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_server/metrics_recorder.h"
#include "tessa_diagnostics/diagnostics/metrics_db.h"
#include "tessa_diagnostics/reporter.h"
#include "tessa_tracing/builder.h"

namespace {

using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;

class ReportMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  // The variables are process-wide; left set, they would send later tests into this test's folder.
  void TearDown() override {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }

  // Records `gauges` through the server's recorder at the server's database path.
  std::filesystem::path record(const std::vector<std::pair<std::string, double>>& gauges) {
    const auto path = *sorvik_server::metrics::database_path(info_);
    std::filesystem::create_directories(path.parent_path());
    // The recorder lives only within this function, flushed before it goes, so the export and the
    // byte comparisons run after the writer is done.
    auto recorder = sorvik_server::metrics::SqliteGaugeRecorder::open(path);
    EXPECT_TRUE(recorder) << recorder.error();
    for (const auto& [name, value] : gauges) (*recorder)->set_gauge(name, value);
    (*recorder)->flush();
    return path;
  }

  // A failed export also returns an empty string, but it has failed the test by then, so an
  // expected "" cannot hide an error.
  std::string run_export() {
    const auto reporter = tessa_diagnostics::Reporter::create(info_);
    const auto output =
        tessa_diagnostics::diagnostics::MetricsDB(sorvik_server::metrics::database_path(info_)).run(*reporter);
    EXPECT_TRUE(output) << output.error().to_string();
    return output ? std::get<tessa_diagnostics::Data>(output->data).bytes : std::string();
  }

  TempDir dir_;
  tessa_identity::AppInfo info_ =
      *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "1.0", "1");
};

TEST_F(ReportMetrics, TheRecordersGaugesInOrderQuotedAndInShortestForm) {
  // The comma in "rtt, ms" forces quotes; the values cover a whole number, which keeps its ".0", a
  // fraction that must not print as a long binary expansion, and a large one that must not turn to
  // an exponent.
  const auto db = record({{"rtt, ms", 1.0}, {"loss", 0.1}, {"rate", 2500000.0}});
  const auto before = read_bytes(db);
  // An older export, longer than the new one: if it were overwritten without being cut, x's would
  // remain after the last row.
  kv_db::testing::write_bytes(db.parent_path() / "metrics.csv", std::string(5000, 'x'));
  const auto csv = run_export();
  const std::regex rows(
      "id,timestamp,key,value\n"
      "1,[0-9]+\\.[0-9]+,\"rtt, ms\",1\\.0\n"
      "2,[0-9]+\\.[0-9]+,loss,0\\.1\n"
      "3,[0-9]+\\.[0-9]+,rate,2500000\\.0\n");
  EXPECT_TRUE(std::regex_match(csv, rows)) << csv;
  EXPECT_EQ(read_bytes(db.parent_path() / "metrics.csv"), csv);
  // Exporting must leave the database file unchanged, byte for byte.
  EXPECT_EQ(read_bytes(db), before);
}

TEST_F(ReportMetrics, ADatabaseWithoutGaugesGivesNoBytes) {
  record({});
  // Not even the header line is written when there are no rows.
  EXPECT_EQ(run_export(), "");
}

// Each edition keeps its metrics in its own log folder, the one its log files go to, so a beta or
// development build never writes into the release build's database.
TEST_F(ReportMetrics, TheDatabaseLiesInTheLogFolderOfTheEditionsFileNameStem) {
  std::vector<std::filesystem::path> seen;
  for (const char* bundle : {"com.tessa-hq.TessaronDrennor", "com.tessa-hq.TessaronDrennor.beta",
                             "com.tessa-hq.TessaronDrennor.dev"}) {
    SCOPED_TRACE(bundle);
    const auto app = *tessa_identity::AppInfo::from_bundle_id_str(bundle, "1.0", "1");
    const auto path = sorvik_server::metrics::database_path(app);
    ASSERT_TRUE(path);
    const auto stem = app.identity.filename();
    EXPECT_EQ(*path, tessa_tracing::log_directory(stem, std::nullopt) / "metrics.db");
    EXPECT_EQ(path->parent_path().filename(), stem);
    // Comparing with all earlier paths covers every pair of the three editions.
    for (const auto& other : seen) EXPECT_NE(*path, other);
    seen.push_back(*path);
  }
}

}  // namespace
