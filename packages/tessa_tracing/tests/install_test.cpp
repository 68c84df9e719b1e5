// Each test installs the process's log output, which happens once per process: each runs its body
// in a child process of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>
#include <string>

#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/tests/counted_format.h"
#include "sorvik_utils/thread.h"
#include "support.h"
#include "tessa_tracing/builder.h"

namespace tessa_tracing {
namespace {

namespace log = sorvik_utils::log;
using sorvik_utils::log_test::CountedArgument;
using testing::ChildChecks;
using testing::lines_of;
using testing::ManualClock;
using testing::TempDir;
using testing::utc;

// Flushes and rewinds first, so each call returns the whole content from the start. That is why a
// check can read the file once for its condition and again for its failure text.
std::string read_all(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
  return out;
}

// Gives an empty object for a line that does not parse or is not an object, so that the lookups
// after it fail as ordinary checks.
sorvik_utils::json::Object object_of(const std::string& line) {
  auto value = sorvik_utils::json::reader::Reader(line).parse_value();
  if (!value || !value->as_object()) return {};
  return *value->as_object();
}

// A missing key and a value that is not a string both give "<absent>", which no expected text
// equals.
std::string text_at(const sorvik_utils::json::Object& object, const std::string& key) {
  auto found = object.find(key);
  return found != object.end() && found->second.as_string() ? *found->second.as_string() : "<absent>";
}

// Runs `body` and ends this (child) process with its checks' verdict.
template <typename F>
void in_child(F body) {
  ChildChecks checks;
  body(checks);
  checks.finish();
}

// A fresh user: an empty state folder, and a console file in place of stdout.
struct FreshUser {
  // The members are initialised before this body runs, so the folder exists when the variable is
  // set.
  FreshUser() { ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1); }
  TempDir dir;
  std::FILE* console = std::tmpfile();
};

class Installing : public ::testing::Test {
 protected:
  // In this style the child starts the test program afresh and runs the one test, instead of
  // carrying on from a fork of a process that may have threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first guard stays alive during the second build, and only a std::runtime_error with this
// exact text passes.
TEST_F(Installing, ASecondBuildThrowsItsText) {
  EXPECT_EXIT(in_child([](ChildChecks& checks) {
        std::FILE* console = std::tmpfile();
        auto first = TessaTracingBuilder().with_console(console).build();
        checks.check(first.has_value(), "the first build");
        try {
          (void)TessaTracingBuilder().with_console(console).build();
          // Reached only when nothing was thrown, so returning counts as a failure.
          checks.check(false, "the second build returned");
        } catch (const std::runtime_error& e) {
          checks.check(std::string(e.what()) == "failed to set global default subscriber", e.what());
        }
      }),
      ::testing::ExitedWithCode(0), "");
}

// The argument counts how often it is formatted, which shows that a refused record costs no
// formatting rather than merely not being printed.
TEST_F(Installing, ARecordItsTargetsRuleRefusesIsNeverFormatted) {
  EXPECT_EXIT(in_child([](ChildChecks& checks) {
        std::FILE* console = std::tmpfile();
        auto guard = TessaTracingBuilder()
                         .with_base_level(SorvikLoggerLevel::Off)
                         .with_target("kept", SorvikLoggerLevel::Info)
                         .with_console(console)
                         .with_ansi(false)
                         .build();
        // The default rule is Off, yet the facade must let Info through for the sake of "kept".
        checks.check(log::max_level() == log::Level::Info, "the maximum is the most verbose rule");
        // "other" matches no targeted rule and falls to the default, so even an error is refused.
        log::error("other", "{}", CountedArgument{});
        // "kept" is a prefix of this target, so its rule decides, and Debug is more verbose than
        // Info.
        log::debug("kept::deeper", "{}", CountedArgument{});
        checks.check(CountedArgument::formatted == 0, fmt::format("formatted {} times", CountedArgument::formatted.load()));
        log::info("kept::deeper", "{}", CountedArgument{});
        checks.check(CountedArgument::formatted == 1, "an admitted record is formatted once");
        // Only the end is compared, as this test uses the real clock and the timestamp varies.
        checks.check(read_all(console).ends_with(" INFO kept::deeper: counted\n"), read_all(console));
      }),
      ::testing::ExitedWithCode(0), "");
}

// Sends three records through a full build, one of them foreign and one too verbose, then compares
// standard error, the console and the file.
TEST_F(Installing, EachRecordReachesTheConsoleAndTheDaysFileOnceInPlaceOfTheStandardErrorLine) {
  EXPECT_EXIT(in_child([](ChildChecks& checks) {
        FreshUser user;
        const auto& dir = user.dir;
        std::FILE* console = user.console;
        std::FILE* saved_stderr = std::tmpfile();
        // Descriptor 2 itself is redirected, so that output bypassing the stderr stream is caught
        // too; the copy is for putting it back.
        const int stderr_copy = ::dup(2);
        ::dup2(::fileno(saved_stderr), 2);
        // The last argument is in microseconds and shows up as ".000250" in both outputs.
        ManualClock clock(utc(2026, 12, 17, 8, 30, 0, 250));
        {
          // The guard lives only in this block: its end makes the background thread write what is
          // queued, without which the file could still be short when it is read below.
          auto guard = TessaTracingBuilder()
                           .with_base_level(SorvikLoggerLevel::Debug)
                           .with_base_name("TessaronDrennor")
                           .with_clock(clock.clock())
                           .with_console(console)
                           .with_ansi(false)
                           .build();
          checks.check(guard && guard->has_file_writer(), "built with a file writer");
          log::debug("sorvik_server::manager", "engine {}", 1);
          (void)sorvik_utils::thread::spawn_named("ffi caller", [] {
            // Comes from a named thread and carries a file and line, so the JSON line gets
            // "threadName" and the "log." keys that the first record lacks.
            log::write_foreign(log::Level::Warn, "Orivane::AppDelegate", "AppDelegate.m", 12u, "from C");
          }).join();
          // Trace lies beyond the Debug base level, so two lines are expected and not three.
          log::trace("sorvik_server::manager", "too verbose");
        }
        ::dup2(stderr_copy, 2);
        checks.check(read_all(saved_stderr).empty(), "nothing on standard error: " + read_all(saved_stderr));
        // The whole text is compared, which also fixes the order, the padding before WARN and the
        // absence of colour codes.
        checks.check(read_all(console) ==
                         "2026-12-17T08:30:00.000250Z DEBUG sorvik_server::manager: engine 1\n"
                         "2026-12-17T08:30:00.000250Z  WARN Orivane::AppDelegate: AppDelegate.m:12: from C\n",
                     read_all(console));
        const auto lines =
            lines_of(dir.path() / "Tessaron" / "TessaronDrennor" / "TessaronDrennor.2026-12-17.jsonl");
        checks.check(lines.size() == 2, fmt::format("{} lines", lines.size()));
        // The count was checked above, but a failed check may not end the body, so the indexing is
        // guarded.
        if (lines.size() == 2) {
          const auto engine = object_of(lines[0]), foreign = object_of(lines[1]);
          checks.check(text_at(engine, "message") == "engine 1" && text_at(engine, "level") == "DEBUG" &&
                           text_at(engine, "timestamp") == "2026-12-17T08:30:00.000250Z" &&
                           !engine.contains("threadName") && !engine.contains("log.target"),
                       lines[0]);
          // The two records come from different threads, so their ids must differ.
          checks.check(text_at(foreign, "log.target") == "Orivane::AppDelegate" &&
                           text_at(foreign, "log.file") == "AppDelegate.m" &&
                           text_at(foreign, "threadName") == "ffi caller" &&
                           text_at(foreign, "threadId") != text_at(engine, "threadId"),
                       lines[1]);
        }
      }),
      ::testing::ExitedWithCode(0), "");
}

// The guard's path is fixed at build, while a builder works its path out from the clock at each
// call. The file writer reads the same clock, so one step over midnight moves the output but not
// the guard's path.
TEST_F(Installing, TheGuardKeepsThePathOfBuildWhileTheBuildersFollowsTheClock) {
  EXPECT_EXIT(in_child([](ChildChecks& checks) {
        TempDir dir;
        ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
        ::setenv("TZ", "XXX-14", 1);  // the local date is already the next day
        ::tzset();
        std::FILE* console = std::tmpfile();
        ManualClock clock(utc(2026, 12, 17, 23, 59, 59));
        const auto folder = dir.path() / "Tessaron" / "T";
        auto guard = TessaTracingBuilder().with_base_name("T").with_clock(clock.clock()).with_console(console).build();
        checks.check(guard.has_value(), "built");
        const auto first = folder / "T.2026-12-17.jsonl";
        checks.check(guard->current_log_file_path() == first, guard->current_log_file_path()->string());
        // The file is there before any record, because building opens it.
        checks.check(std::filesystem::exists(first), "the reported file is the one being written");
        clock.set(utc(2026, 12, 18, 0, 0, 1));
        // The clock has already moved, so the background thread switches files before it takes
        // this line.
        log::info("t", "after midnight");
        const auto builder = TessaTracingBuilder().with_base_name("T").with_clock(clock.clock());
        checks.check(builder.current_log_file_path() == folder / "T.2026-12-18.jsonl", "the builder's path moved on");
        checks.check(guard->current_log_file_path() == first, "the guard's path stayed");
        { auto dropped = std::move(*guard); }  // flushes
        checks.check(lines_of(folder / "T.2026-12-18.jsonl").size() == 1, "the record went to the new day's file");
        // The first day's file was created at build and stays empty.
        checks.check(lines_of(first).empty(), "nothing went to the old one");
      }),
      ::testing::ExitedWithCode(0), "");
}

// The state folder is set and empty, so anything built there would be noticed.
TEST_F(Installing, WithoutABaseNameOnlyTheConsoleAndNoPath) {
  EXPECT_EXIT(in_child([](ChildChecks& checks) {
        FreshUser user;
        const auto& dir = user.dir;
        std::FILE* console = user.console;
        auto guard = TessaTracingBuilder().with_console(console).with_ansi(false).build();
        checks.check(guard && !guard->has_file_writer() && !guard->current_log_file_path(), "no file");
        log::info("t", "console only");
        checks.check(read_all(console).ends_with(" INFO t: console only\n"), read_all(console));
        // The base name is what brings in the file output; without it not even the folder may
        // appear.
        checks.check(std::filesystem::is_empty(dir.path()), "no folder made");
      }),
      ::testing::ExitedWithCode(0), "");
}

// A failed build must leave the process free for another one, since the output can be installed
// only once.
TEST_F(Installing, AFolderThatCannotBeMadeIsAnErrorAndInstallsNothing) {
  EXPECT_EXIT(in_child([](ChildChecks& checks) {
        TempDir dir;
        // A plain file stands where the state folder should be, so no folder can be made beneath
        // it and the system answers with error 20.
        kv_db::testing::write_bytes(dir.path() / "file", "x");
        ::setenv("XDG_STATE_HOME", (dir.path() / "file").c_str(), 1);
        std::FILE* console = std::tmpfile();
        auto failed = TessaTracingBuilder().with_base_name("T").with_console(console).build();
        checks.check(!failed && failed.error().to_string() ==
                                    "IO Error during logging directory creation: Not a directory (os error 20)",
                     failed ? "built" : failed.error().to_string());
        auto second = TessaTracingBuilder().with_console(console).build();  // would throw had the first installed
        checks.check(second.has_value(), "a later build installs");
      }),
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessa_tracing
