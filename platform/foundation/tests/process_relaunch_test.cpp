// Relaunching: the program runs with its own arguments, whatever its path holds; no shell between.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

TEST(ProcessRelaunch, TheProgramGetsItsPathThenItsArgumentsUnchanged) {
  const fs::path program = "/opt/app/\"; touch pwned; \"";
  const std::vector<std::string> expected = {program.string(), "--flag", "a b", "$(x)"};
  EXPECT_EQ(relaunch_arguments(program, {"--flag", "a b", "$(x)"}), expected);
  EXPECT_EQ(relaunch_arguments("/a", {}), std::vector<std::string>{"/a"});
}

TEST(ProcessRelaunch, AHostileNameRunsNothingElse) {
  ScratchDir dir;
  const fs::path program = dir.path / "\"; touch pwned; \"";
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path);
  auto pid = spawn_relaunch(program, 0.0f);
  fs::current_path(saved);
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_for(*pid), 127);  // no such program to execute
  EXPECT_FALSE(fs::exists(dir.path / "pwned"));
}

TEST(ProcessRelaunch, RunsTheProgramAfterTheDelayWithItsArguments) {
  ScratchDir dir;
  const fs::path program = dir.path / "my app";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/ran\"\n";
  fs::permissions(program, fs::perms::owner_all);
  const auto before = std::chrono::steady_clock::now();
  auto pid = spawn_relaunch(program, 0.2f, {"--flag", "a b"});
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_for(*pid), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  std::string ran;
  std::getline(std::ifstream(dir.path / "ran"), ran);
  EXPECT_EQ(ran, "--flag|a b|");
}

}  // namespace
}  // namespace platform::foundation
