// The status pages in a real browser: headless Chromium opens /vitals from a server fed figures,
// and the page it renders shows them. Skipped where Chromium is not installed.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_web_server/file_endpoint.h"
#include "sorvik_web_server/tests/http_client.h"
#include "sorvik_web_server/vitals.h"
#include "sorvik_web_server/web_server.h"

namespace sorvik_web_server {
namespace {

// Returns what the shell command wrote to standard output. A failed popen gives an empty string
// and the exit status is dropped, so callers judge by the output alone.
std::string run(const std::string& command) {
  std::string out;
  // The deleter is pclose, which also waits for the child, so no return path leaves it behind.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// The time-out ends a hung browser after 60 s, and the virtual time budget lets page scripts run
// for 4000 ms of page time before the output is taken. Error output is discarded, so a dump holds
// only the DOM.
std::string chromium(const std::filesystem::path& profile, const std::string& arguments) {
  return run("timeout 60 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir='" +
             profile.string() + "' --virtual-time-budget=4000 " + arguments + " 2>/dev/null");
}

TEST(VitalsPage, ChromiumShowsTheFiguresTheServerIsFed) {
  // "command -v" prints nothing when the program is not found.
  if (run("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
  auto server = WebServer::create(0);
  ASSERT_TRUE(server.has_value());
  VitalsAPIEndpoint vitals("/api");
  // Taken before the endpoint is moved into the server; afterwards it is the test's way to feed
  // figures in.
  VitalsUpdater updater = vitals.updater();
  server->register_endpoint(FileEndpoint("/vitals", SORVIK_VITALS_PAGES));
  server->register_endpoint(std::move(vitals));
  (void)testing::http_request(server->port(), "GET", "/settle");
  updater.update(VitalsData{ResolvedAdapterType::Thunderbolt, 4.25, 5.5, 88.75, 90.0, 42.0});

  const std::string page = "http://127.0.0.1:" + std::to_string(server->port()) + "/vitals";
  kv_db::testing::TempDir profile;
  const std::string dom = chromium(profile.path(), "--dump-dom " + page);
  // The surrounding ">" and "<" pin the whole text, so 5.5 could not pass as 5.55. Whole numbers
  // appear without decimals: 90.0 is shown as 90.
  EXPECT_NE(dom.find("id=\"connection_type\">Thunderbolt<"), std::string::npos) << dom;
  EXPECT_NE(dom.find("id=\"latency\">4.25<"), std::string::npos) << dom;
  EXPECT_NE(dom.find("id=\"latency_smooth\">5.5<"), std::string::npos);
  EXPECT_NE(dom.find("id=\"throughput\">88.75<"), std::string::npos);
  EXPECT_NE(dom.find("id=\"throughput_smooth\">90<"), std::string::npos);
  EXPECT_NE(dom.find("id=\"metered_throughput\">42<"), std::string::npos);
  EXPECT_NE(dom.find("id=\"status\">Live<"), std::string::npos);

  const std::filesystem::path shot = std::filesystem::path(SORVIK_TEST_OUTPUT_DIR) / "vitals-page.png";
  // A picture left by an earlier run would otherwise satisfy the existence check below.
  std::filesystem::remove(shot);
  kv_db::testing::TempDir second_profile;
  (void)chromium(second_profile.path(), "--window-size=640,400 --screenshot='" + shot.string() + "' " + page);
  ASSERT_TRUE(std::filesystem::exists(shot)) << "no screenshot at " << shot;
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
  std::move(*server).stop();
}

}  // namespace
}  // namespace sorvik_web_server
