/*
 * Checks how the log folder, file name and error texts are worked out, without installing any log
 * output. The first test passes the folders in directly; the next two go through the builder,
 * steering it by environment variables and a hand-set clock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support.h"
#include "tessa_tracing/builder.h"

namespace tessa_tracing {
namespace {

using testing::ManualClock;
using testing::TempDir;
using testing::utc;

// The given folder is used as it is, while the user's folder gets "Tessaron" and the base name
// appended.
TEST(LogFolders, AGivenFolderElseTheUsersLogFolderElseTheWorkingFolder) {
  const std::filesystem::path given = "/var/given", system = "/home/u/.local/state";
  EXPECT_EQ(log_directory("TessaronDrennor", given, system), given);
  EXPECT_EQ(log_directory("TessaronDrennor", std::nullopt, system), system / "Tessaron" / "TessaronDrennor");
  EXPECT_EQ(log_directory("TessaronDrennor", std::nullopt, std::nullopt), std::filesystem::path("./"));
  EXPECT_EQ(log_file_path("TessaronDrennor", std::filesystem::path("./"), utc(2026, 3, 4, 5)),
            std::filesystem::path("./TessaronDrennor.2026-03-04.jsonl"));
}

TEST(LogFolders, ABaseNameTakesTheUsersLogFolderUnlessOneIsSetAlready) {
  TempDir state;
  ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  // The variant shows in the base name as "-beta", and so in the folder too.
  const tessa_identity::TessaIdentity beta{tessa_identity::BuildVariant::Beta, tessa_identity::AppIdentity::TessaronDrennor};
  const auto named = TessaTracingBuilder().with_base_name(beta);
  EXPECT_EQ(named.base_name(), "TessaronDrennor-beta");
  EXPECT_EQ(named.log_dir(), state.path() / "Tessaron" / "TessaronDrennor-beta");
  EXPECT_EQ(file_or_folder_name("plain text"), "plain text");
  // The folder a first base name chose stays when a second is given.
  const auto renamed = TessaTracingBuilder().with_base_name("First").with_base_name("Second");
  // Only the name follows the second call, so folder and file prefix may differ.
  EXPECT_EQ(renamed.log_dir(), state.path() / "Tessaron" / "First");
  EXPECT_EQ(renamed.base_name(), "Second");
}

TEST(LogFolders, TheBuildersPathFollowsTheClockByTheUtcDateWhateverTheLocalZone) {
  ::setenv("TZ", "XXX-14", 1);  // local time 14 hours ahead of UTC
  ::tzset();
  // In a zone 14 hours ahead this is already 13:59:59 on the 18th, so a local date would give the
  // wrong file name.
  ManualClock clock(utc(2026, 12, 17, 23, 59, 59));
  const auto builder = TessaTracingBuilder().with_base_name("T").with_clock(clock.clock());
  EXPECT_EQ(builder.current_log_file_path()->filename(), "T.2026-12-17.jsonl");
  clock.set(utc(2026, 12, 18));
  EXPECT_EQ(builder.current_log_file_path()->filename(), "T.2026-12-18.jsonl");
  // Without a base name there is no log file, hence no path.
  EXPECT_FALSE(TessaTracingBuilder().current_log_file_path());
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LogErrors, DisplayTexts) {
  // The number is an errno value, shown both as the system's text and in brackets; the appender
  // form puts its own reason in front.
  EXPECT_EQ(Error::io(13).to_string(), "IO Error during logging directory creation: Permission denied (os error 13)");
  EXPECT_EQ(Error::appender("failed to create initial log file", 28).to_string(),
            "Failed to initialize tracing appender: failed to create initial log file: No space left on device (os "
            "error 28)");
}

}  // namespace
}  // namespace tessa_tracing
