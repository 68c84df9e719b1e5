/*
 * Runs the metrics export on SQLite files made in a scratch folder and checks the CSV twice: as
 * the bytes handed back and as the metrics.csv written beside the database. UserFolders points the
 * XDG folders at scratch space while a test runs. A run that cannot reach a database must end in a
 * Diagnosis error and leave the disk as it was.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support.h"
#include "tessa_diagnostics/diagnostics/metrics_db.h"

namespace tessa_diagnostics {
namespace {

using testing::read_bytes;
using testing::TempDir;

// A database with the server recorder's table and the given rows.
void make_database(const std::filesystem::path& path, const std::string& rows_sql) {
  sqlite3* db = nullptr;
  // ASSERT macros return from the function they stand in, so this helper must return void; a
  // failure here ends the helper, not the test that called it.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE gauges (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp REAL NOT NULL, name TEXT NOT NULL, "
      "value REAL NOT NULL);" +
      rows_sql;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Ids 2 and 3 tie at 10.0 and fall back to id order, then come 20.5 and the largest timestamp. The
// name column is headed key, and quotes inside a quoted field are doubled.
TEST(MetricsDb, RowsByTimestampThenIdWithTheHeaderQuotingAndShortestNumbers) {
  TempDir dir;
  make_database(dir / "metrics.db",
                "INSERT INTO gauges VALUES (1, 20.5, 'late', 0.1);"
                "INSERT INTO gauges VALUES (2, 10.0, 'rtt, ms', 1.0);"
                "INSERT INTO gauges VALUES (3, 10.0, 'say \"hi\"', 12345678.25);"
                "INSERT INTO gauges VALUES (4, 1700000000.125, 'plain', -3.0);");
  const auto before = read_bytes(dir / "metrics.db");
  // The new CSV is far shorter than 10000 bytes, so an export that failed to truncate would leave
  // a tail of x.
  testing::put_file(dir / "metrics.csv", std::string(10000, 'x'));  // an earlier export, longer
  testing::UserFolders user;
  const auto output = diagnostics::MetricsDB(dir / "metrics.db").run(testing::make_reporter(testing::utc(2024, 5, 1)));
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(output->name, "metrics.csv");
  const std::string expected =
      "id,timestamp,key,value\n"
      "2,10.0,\"rtt, ms\",1.0\n"
      "3,10.0,\"say \"\"hi\"\"\",12345678.25\n"
      "1,20.5,late,0.1\n"
      "4,1700000000.125,plain,-3.0\n";
  EXPECT_EQ(std::get<Data>(output->data).bytes, expected);
  EXPECT_EQ(read_bytes(dir / "metrics.csv"), expected);
  EXPECT_EQ(read_bytes(dir / "metrics.db"), before);
}

// The table exists but has no rows, so not even the header is written.
TEST(MetricsDb, AnEmptyDatabaseGivesAnEmptyFileAndNoMember) {
  TempDir dir;
  make_database(dir / "metrics.db", "");
  testing::UserFolders user;
  const auto output = diagnostics::MetricsDB(dir / "metrics.db").run(testing::make_reporter(testing::utc(2024, 5, 1)));
  ASSERT_TRUE(output);
  EXPECT_EQ(std::get<Data>(output->data).bytes, "");
  EXPECT_TRUE(std::filesystem::exists(dir / "metrics.csv"));
}

TEST(MetricsDb, NoPathOrNoDatabaseIsADiagnosisAndCreatesNothing) {
  TempDir dir;
  testing::UserFolders user;
  const auto reporter = testing::make_reporter(testing::utc(2024, 5, 1));
  const auto no_path = diagnostics::MetricsDB(std::nullopt).run(reporter);
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), Error{Diagnosis{"Failed to acquire metrics.db & metrics.csv paths for export"}});
  const auto missing = diagnostics::MetricsDB(dir / "metrics.db").run(reporter);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("error while running the Failed to export metrics: "))
      << missing.error().to_string();
  // SQLite's plain open creates a missing file, so this catches an export that opens the database
  // that way.
  EXPECT_FALSE(std::filesystem::exists(dir / "metrics.db"));
}

}  // namespace
}  // namespace tessa_diagnostics
