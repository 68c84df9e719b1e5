/*
 * Puts small shell scripts in the profiler's place to drive the diagnostic through success,
 * failing exits, signals, hangs and a program that is absent. Standard output becomes
 * system_profile.xml only after exit status 0. Other endings are logged in detail and returned as
 * one fixed Diagnosis, while a program that cannot be started gives an Io error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "sorvik_utils/log.h"
#include "support.h"
#include "tessa_diagnostics/diagnostics/os_system_profile.h"

namespace tessa_diagnostics {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A shell script standing in for the profiler.
std::filesystem::path fake_profiler(const TempDir& dir, const std::string& body) {
  const auto path = dir / "profiler";
  // The temporary stream closes at the end of this statement; Linux refuses to execute a file that
  // is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(OsSystemProfile, ACleanExitGivesItsOutputAndDropsItsErrors) {
  TempDir dir;
  testing::UserFolders user;
  // The script echoes its first argument, so the expected bytes also prove that the profiler is
  // called with -xml.
  const auto program = fake_profiler(dir, R"(echo "<list>$1</list>"; echo noise >&2)");
  sorvik_utils::log::ScopedCapture capture;
  const auto output = diagnostics::OsSystemProfile(program).run(testing::make_reporter(testing::utc(2024, 5, 1)));
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(output->name, "system_profile.xml");
  EXPECT_EQ(std::get<Data>(output->data).bytes, "<list>-xml</list>\n");
  EXPECT_EQ(capture.count("system_profiler succeeded with status: exit status: 0"), 1u);
}

TEST(OsSystemProfile, FailuresGiveNoMember) {
  TempDir dir;
  testing::UserFolders user;
  const auto reporter = testing::make_reporter(testing::utc(2024, 5, 1));
  struct Case {
    std::string body;
    std::chrono::milliseconds limit;
    std::string status;
  };
  // The first two end by themselves well within 10 s. The last two would sleep for 30 s; closing
  // the streams first shows that end of output is not taken for the end of the process.
  const Case cases[] = {
      {"echo partial; exit 1", 10s, "status: exit status: 1, stdout: \"partial\\n\""},
      {"kill -TERM $$", 10s, "status: signal: 15 (TERM)"},
      {"exec sleep 30", 200ms, "status: killed after 200 ms"},
      {"exec >&- 2>&-; sleep 30", 200ms, "status: killed after 200 ms"},  // streams closed, still running
  };
  for (const auto& c : cases) {
    const auto program = fake_profiler(dir, c.body);
    sorvik_utils::log::ScopedCapture capture;
    const auto started = std::chrono::steady_clock::now();
    const auto output = diagnostics::OsSystemProfile(program, c.limit).run(reporter);
    // Five seconds lies between the 200 ms limit and the 30 s sleep, so waiting for the script to
    // finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.body;
    ASSERT_FALSE(output) << c.body;
    // The error is the same for each case; the exit status reaches only the log.
    EXPECT_EQ(output.error(), Error{Diagnosis{"OsSystemProfile (system_profiler)"}});
    const auto records = capture.records();
    bool logged = false;
    for (const auto& r : records) logged |= r.message.starts_with("system_profiler failed: Output { " + c.status);
    EXPECT_TRUE(logged) << c.body << (records.empty() ? "" : ": " + records.back().message);
  }
}

TEST(OsSystemProfile, AMissingProgramIsIo) {
  TempDir dir;
  testing::UserFolders user;
  const auto output =
      diagnostics::OsSystemProfile(dir / "absent").run(testing::make_reporter(testing::utc(2024, 5, 1)));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().to_string(), "io error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessa_diagnostics
