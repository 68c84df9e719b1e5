// Relaunching: the program's path reaches the shell only as an argument, whatever it holds.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/process_relaunch.h"

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

struct ScratchDir {
  ScratchDir() {
    char pattern[] = "/tmp/relaunch-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~ScratchDir() { fs::remove_all(path); }
  fs::path path;
};

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessRelaunch, ThePathIsAnArgumentNotCommandText) {
  const fs::path program = "/opt/app/\"; touch pwned; \"";
  const std::vector<std::string> expected = {"/bin/sh", "-c", "sleep \"$1\"; exec \"$0\"", program.string(), "0.250000"};
  EXPECT_EQ(relaunch_arguments(program, 0.25f), expected);
  EXPECT_EQ(relaunch_arguments("/a", -3.0f).back(), "0.000000");
}

TEST(ProcessRelaunch, AHostileNameRunsNothingElse) {
  ScratchDir dir;
  const fs::path program = dir.path / "\"; touch pwned; \"";
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path);
  auto pid = spawn_relaunch(program, 0.0f);
  fs::current_path(saved);
  ASSERT_TRUE(pid);
  EXPECT_NE(wait_for(*pid), 0);  // no such program to execute
  EXPECT_FALSE(fs::exists(dir.path / "pwned"));
}

TEST(ProcessRelaunch, RunsTheProgramAfterTheDelay) {
  ScratchDir dir;
  const fs::path program = dir.path / "my app";
  std::ofstream(program) << "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n";
  fs::permissions(program, fs::perms::owner_all);
  auto pid = spawn_relaunch(program, 0.0f);
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_for(*pid), 0);
  EXPECT_TRUE(fs::exists(dir.path / "ran"));
}

}  // namespace
}  // namespace platform::foundation
