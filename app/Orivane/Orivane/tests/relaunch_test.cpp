/*
 * Runs a copy of the probe program from a folder whose name holds shell syntax and follows it
 * through the files it leaves. The forked child becomes the probe; the parent waits for that first
 * run to end, then polls for the file the second run leaves and compares the program path and
 * arguments in it.
 */
#include "app/Orivane/Orivane/relaunch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace app::orivane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Relaunch, AProgramInAFolderWithShellCharactersRestartsWithItsArgumentsAndRunsNothingElse) {
  char pattern[] = "/tmp/relaunch-app-XXXXXX";
  const fs::path scratch = ::mkdtemp(pattern);
  // If this path reached a shell unescaped, the quote would end a quoted string and $(touch x)
  // would run, leaving a file named x. The checks at the end look for that file.
  const fs::path folder = scratch / "a\"b$(touch x)";
  fs::create_directories(folder);
  const fs::path program = folder / "probe";
  fs::copy_file(RELAUNCH_PROBE, program);
  fs::permissions(program, fs::perms::owner_all);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The probe writes its files relative to the current folder, so the child moves there first.
    // Exit codes 2 and 3 tell a failed chdir from a failed exec, and the parent's check for 0
    // catches both.
    if (::chdir(scratch.c_str()) != 0) ::_exit(2);
    ::execl(program.c_str(), program.c_str(), "--keep", "a b", nullptr);
    ::_exit(3);
  }
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(scratch / "first"));
  // The relaunched process is not a child of this test, so waitpid cannot wait for it; polling
  // stops after 5 s.
  while (!fs::exists(scratch / "relaunched") && std::chrono::steady_clock::now() - started < 5s) {
    std::this_thread::sleep_for(20ms);
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(fs::exists(scratch / "relaunched"));
  // The probe asks for 0.3 s. The clock here starts just after the fork, so the bound leaves 50 ms
  // of slack.
  EXPECT_GE(waited, 250ms);
  std::stringstream named;
  named << std::ifstream(scratch / "relaunched").rdbuf();
  EXPECT_EQ(named.str(), program.string() + "|--keep|a b");
  for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
    EXPECT_NE(entry.path().filename(), "x") << entry.path();
  }
  EXPECT_FALSE(fs::exists("x"));
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace app::orivane
