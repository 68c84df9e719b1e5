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

// A uniquely named folder for one test, removed with its contents by the destructor, also when a
// failed ASSERT leaves the test early.
struct ScratchDir {
  ScratchDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/relaunch-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~ScratchDir() { fs::remove_all(path); }
  fs::path path;
};

// Gives the exit status, or -1 for a child that a signal ended. The wait also reaps the child.
int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessRelaunch, TheProgramGetsItsPathThenItsArgumentsUnchanged) {
  // In a shell command this path would close a quoted string and run touch, and $(x) would be
  // substituted; here both must come through as plain text.
  const fs::path program = "/opt/app/\"; touch pwned; \"";
  const std::vector<std::string> expected = {program.string(), "--flag", "a b", "$(x)"};
  EXPECT_EQ(relaunch_arguments(program, {"--flag", "a b", "$(x)"}), expected);
  EXPECT_EQ(relaunch_arguments("/a", {}), std::vector<std::string>{"/a"});
}

TEST(ProcessRelaunch, AHostileNameRunsNothingElse) {
  ScratchDir dir;
  const fs::path program = dir.path / "\"; touch pwned; \"";
  const fs::path saved = fs::current_path();
  // A stray touch would create its file in the working directory, so that is moved to the scratch
  // folder. The child inherits it at the fork, which lets the test restore its own right after.
  fs::current_path(dir.path);
  // The test is itself the parent and stays alive, so a limit of 0 keeps the child from waiting
  // for it.
  auto pid = spawn_relaunch(program, 0.0f, {}, std::chrono::milliseconds(0));
  fs::current_path(saved);
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_for(*pid), 127);  // no such program to execute
  EXPECT_FALSE(fs::exists(dir.path / "pwned"));
}

TEST(ProcessRelaunch, RunsTheProgramAfterTheDelayWithItsArguments) {
  ScratchDir dir;
  const fs::path program = dir.path / "my app";
  // The script writes its arguments, each followed by a bar, to a file beside itself. "a b" must
  // arrive as one argument, giving "--flag|a b|".
  std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/ran\"\n";
  fs::permissions(program, fs::perms::owner_all);
  const auto before = std::chrono::steady_clock::now();
  auto pid = spawn_relaunch(program, 0.2f, {"--flag", "a b"}, std::chrono::milliseconds(0));
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_for(*pid), 0);
  // The clock starts before the fork and is read after the child has ended, so the span includes
  // the whole 0.2 s delay.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  std::string ran;
  std::getline(std::ifstream(dir.path / "ran"), ran);
  EXPECT_EQ(ran, "--flag|a b|");
}

// A program that lets one copy run must not start while the old copy is still ending.
TEST(ProcessRelaunch, TheProgramStartsOnlyOnceTheProcessThatAskedHasEnded) {
  ScratchDir dir;
  const fs::path program = dir.path / "app";
  // The script notes whether the asker's marker exists when it starts. It writes under a temporary
  // name and renames, so the test never reads a half-written file.
  std::ofstream(program) << "#!/bin/sh\nd=$(dirname \"$0\")\n"
                            "if [ -e \"$d/ending\" ]; then echo after; else echo before; fi > \"$d/ran.tmp\"\n"
                            "mv \"$d/ran.tmp\" \"$d/ran\"\n";
  fs::permissions(program, fs::perms::owner_all);
  // A process in between plays the asker, as the test process itself cannot end.
  const pid_t asker = ::fork();
  ASSERT_GE(asker, 0);
  if (asker == 0) {
    // The limit of 10 s is far longer than the half second the asker stays, so it is the asker's
    // end that should release the program.
    const bool started = spawn_relaunch(program, 0.0f, {}, std::chrono::seconds(10)).has_value();
    ::usleep(500'000);
    // Written just before the exit: a program started too early finds no marker and reports
    // "before".
    std::ofstream(dir.path / "ending") << "x";
    ::_exit(started ? 0 : 1);
  }
  EXPECT_EQ(wait_for(asker), 0);
  std::string ran;
  // The program is the asker's child, not the test's, so waitpid cannot be used. Polling for its
  // file gives up after 200 rounds of 50 ms, about 10 s.
  for (int i = 0; i < 200 && !fs::exists(dir.path / "ran"); ++i) ::usleep(50'000);
  std::getline(std::ifstream(dir.path / "ran"), ran);
  EXPECT_EQ(ran, "after");
}

// The test process stays the parent throughout, so the child uses up its six polls of 50 ms and
// then runs the program anyway.
TEST(ProcessRelaunch, AnAskerThatStaysDelaysTheProgramOnlyUpToTheLimit) {
  ScratchDir dir;
  const fs::path program = dir.path / "app";
  std::ofstream(program) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
  fs::permissions(program, fs::perms::owner_all);
  const auto before = std::chrono::steady_clock::now();
  auto pid = spawn_relaunch(program, 0.0f, {}, std::chrono::milliseconds(300));
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_for(*pid), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
  EXPECT_TRUE(fs::exists(dir.path / "ran"));
}

}  // namespace
}  // namespace platform::foundation
