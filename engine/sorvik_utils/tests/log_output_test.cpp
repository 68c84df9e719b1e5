/*
 * These tests write log records through the level functions, write and write_foreign, and read
 * back what a ScopedCapture collected. The maximum level and the installed output belong to the
 * whole process, so the test that installs an output runs its body in a child process and reports
 * by exit code. The other tests stay in the test process and open a capture before they write.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_utils/log.h"
#include "sorvik_utils/tests/counted_format.h"
#include "sorvik_utils/thread.h"

namespace sorvik_utils::log {
namespace {

using log_test::CountedArgument;

// Admits only targets starting with "kept"; writes nothing itself.
class KeptOnly final : public Output {
 public:
  bool admits(Level, std::string_view target) const override { return target.starts_with("kept"); }
  void write(const Record&) override { ++written; }
  std::atomic<int> written{0};
};

// Runs `body` in this (child) process and ends it: code 0 when every check held.
template <typename F>
void in_child(F body) {
  // The result of the body becomes the exit code, which EXPECT_EXIT compares with 0. _Exit runs no
  // exit handlers or static destructors and need not flush streams, hence the flush before it.
  const bool ok = body();
  std::fflush(stderr);
  std::_Exit(ok ? 0 : 1);
}

TEST(LogOutput, InstalledOnceItsRuleIsAskedBeforeAnyFormatting) {
  // In this style the child starts the test program anew instead of going on from a fork, so it
  // begins with no output installed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(in_child([] {
                ScopedCapture capture(Level::Trace);  // before the output, which then sets the maximum
                auto output = std::make_shared<KeptOnly>();
                if (!install_output(output, Level::Debug)) return false;
                // The refused installation asks for Trace; the later check that the maximum is
                // still Debug shows that it changed nothing.
                const bool second = install_output(std::make_shared<KeptOnly>(), Level::Trace);
                // Of these four calls one passes: the first and the last fail the target rule, and
                // the trace call lies above Debug. So the argument is formatted once, and the
                // capture and the output get one record each.
                debug("elsewhere", "{}", CountedArgument{});
                debug("kept::here", "{}", CountedArgument{});
                trace("kept::here", "{}", CountedArgument{});  // above the maximum the output asked for
                write(Level::Info, "elsewhere", "plain");
                const auto records = capture.records();
                if (second) std::fputs("a second output was installed\n", stderr);
                if (CountedArgument::formatted != 1) std::fprintf(stderr, "formatted %d times\n", CountedArgument::formatted.load());
                return !second && CountedArgument::formatted == 1 && max_level() == Level::Debug && records.size() == 1 &&
                       output->written == 1 && records[0].target == "kept::here" && records[0].message == "counted";
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(LogOutput, OffAsMaximumLetsNothingThroughAndNoRecordIsOfLevelOff) {
  ScopedCapture capture(Level::Trace);
  // The maximum is Trace here, so it is the record's own level that keeps it out.
  write(Level::Off, "t", "never");
  set_max_level(Level::Off);
  write(Level::Error, "t", "not at Off");
  // Raising the maximum again shows that the capture still collects, so the one record found must
  // be the last.
  set_max_level(Level::Trace);
  write(Level::Error, "t", "written");
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].message, "written");
  EXPECT_EQ(level_name(Level::Off), "OFF");
}

TEST(LogOutput, RecordsOfTheCExportKeepFileAndLineOthersHaveNone) {
  ScopedCapture capture(Level::Trace);
  write_foreign(Level::Warn, "app::ui", "Window.m", 42u, "from C");
  write_foreign(Level::Info, "app::ui", std::nullopt, std::nullopt, "from C, no place");
  info("engine", "from the engine");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  ASSERT_TRUE(records[0].foreign);
  EXPECT_EQ(records[0].foreign->file, "Window.m");
  EXPECT_EQ(records[0].foreign->line, 42u);
  EXPECT_EQ(records[0].target, "app::ui");
  // A record from the C export is marked as foreign even when it came without file and line; the
  // engine's own record has no such part.
  ASSERT_TRUE(records[1].foreign);
  EXPECT_FALSE(records[1].foreign->file);
  EXPECT_FALSE(records[1].foreign->line);
  EXPECT_FALSE(records[2].foreign);
}

TEST(LogOutput, EachThreadHasItsOwnFixedNumberAndItsFullName) {
  ScopedCapture capture(Level::Info);
  const auto mine = current_thread_id();
  EXPECT_EQ(current_thread_id(), mine);
  info("t", "main");
  std::vector<std::uint64_t> others(4);
  {
    // Each thread fills its own element, so no lock is needed. The jthreads join at the closing
    // brace, before the numbers are read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < others.size(); ++i)
      threads.emplace_back([&, i] { others[i] = current_thread_id(); });
  }
  std::set<std::uint64_t> distinct(others.begin(), others.end());
  distinct.insert(mine);
  // Four workers and the main thread make five numbers, so a number is not used again after its
  // thread has ended, and 0 is none of them.
  EXPECT_EQ(distinct.size(), 5u);
  EXPECT_EQ(distinct.count(0), 0u);
  (void)thread::spawn_named("log worker with a long name", [] { info("t", "worker"); }).join();
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].thread_id, mine);
  EXPECT_NE(records[1].thread_id, mine);
  // The name has 27 characters, more than the 15 a Linux kernel thread name can hold, so it must
  // be kept elsewhere.
  EXPECT_EQ(records[1].thread, "log worker with a long name");
}

}  // namespace
}  // namespace sorvik_utils::log
