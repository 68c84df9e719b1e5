/*
 * Checks the order of the report's diagnostics with and without state values, and the reading of a
 * store file from disk. The snapshot test works in a temporary directory and compares the file's
 * bytes, its write time and the directory listing, so that any write made while reading shows up.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "sorvik_reporter/report.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"

namespace sorvik_reporter {
namespace {

tessa_identity::AppInfo drennor() {
  return *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "1.0", "1");
}

std::vector<std::string> ids(const FrameworkDiagnostics& diagnostics) {
  std::vector<std::string> out;
  for (const auto* d : diagnostics.list()) out.push_back(d->id());
  return out;
}

TEST(FrameworkDiagnostics, TheReportOrderWithStateOnlyWhenThereIsATree) {
  const std::vector<std::string> without = {
      "MachineInfo (tessa-sysinfo)", "MetricsDB", "OsSystemProfile (system_profiler)", "Support Installer Logs", "Logs",
      "Tracings", "TessaKeyStorage"};
  auto with = without;
  // Index 3 is the place after the three entries that precede the state, just before the installer
  // logs.
  with.insert(with.begin() + 3, "StateSync");
  EXPECT_EQ(ids(FrameworkDiagnostics(drennor(), std::nullopt)), without);
  // An empty list of pairs still counts as having state, so the entry is listed.
  EXPECT_EQ(ids(FrameworkDiagnostics(drennor(), diagnostics::StateSync(std::vector<kv_db::KvPair>{}))), with);
}

TEST(StoreSnapshot, ReadsThePairsAndLeavesTheFileAsItWas) {
  kv_db::testing::TempDir dir;
  const auto file = dir / "Tessaron.Server.state_sync.json";
  const std::string text = R"({"__version":9,"connectivity.secret":"s","b.c":{"z":1,"a":2}})";
  kv_db::testing::write_bytes(file, text);
  const auto before = std::filesystem::last_write_time(file);
  const auto pairs = diagnostics::snapshot_of_store_file(file);
  ASSERT_TRUE(pairs);
  // Pairs come back in key order with their values encoded again, so the members z, a of "b.c"
  // become a, z. The secret is still present at this stage; state_sync_json is what leaves it out.
  EXPECT_EQ(*pairs, (std::vector<kv_db::KvPair>{
                        {"__version", "9"}, {"b.c", "{\"a\":2,\"z\":1}"}, {"connectivity.secret", "\"s\""}}));
  EXPECT_EQ(kv_db::testing::read_bytes(file), text);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  // A lock or temporary file left behind by opening the store would appear here.
  EXPECT_EQ(kv_db::testing::file_names(dir.path()), std::set<std::string>{"Tessaron.Server.state_sync.json"});

  EXPECT_FALSE(diagnostics::snapshot_of_store_file(dir / "missing.json"));
  kv_db::testing::write_bytes(dir / "broken.json", "[not an object");
  EXPECT_FALSE(diagnostics::snapshot_of_store_file(dir / "broken.json"));
}

}  // namespace
}  // namespace sorvik_reporter
