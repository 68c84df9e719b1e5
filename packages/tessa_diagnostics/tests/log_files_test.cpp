/*
 * Checks the diagnostics that collect log files, each with its own rule for what is recent enough.
 * Files are laid out in a test user's folders, a reporter with a fixed clock is passed to the
 * diagnostic, and the entry names are compared with a table of what should be taken. Plain logs
 * are judged by the file's time, tracing files by the date in their name, and the installer's logs
 * by neither. Later tests cover missing folders, a folder that matches the pattern, and wildcards
 * in the path itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "sorvik_utils/log.h"
#include "support.h"
#include "tessa_diagnostics/diagnostics/log_files.h"

namespace tessa_diagnostics {
namespace {

using namespace std::chrono_literals;
using testing::entry_names;
using testing::make_reporter;
using testing::member_names;
using testing::put_file;
using testing::read_archive;
using testing::TempDir;
using testing::UserFolders;
using testing::utc;

// Fixed, so that ages can be exact to the second and do not depend on when the tests run.
const auto kNow = utc(2024, 5, 10, 12);

std::filesystem::path identity_folder(const UserFolders& user) { return user.logs() / "Tessaron" / "TessaronDrennor"; }

struct FileCase {
  std::string name;
  bool taken;
};

// Sorted because the diagnostics return entries in byte order, which leaves the tables free to
// group their cases by meaning.
std::vector<std::string> taken_names(const std::vector<FileCase>& cases) {
  std::vector<std::string> out;
  for (const auto& c : cases) {
    if (c.taken) out.push_back(c.name);
  }
  std::ranges::sort(out);
  return out;
}

TEST(LogsDiagnostic, TakesTheLastSevenDaysAndTheCurrentFileWhateverItsAge) {
  UserFolders user;
  struct AgedCase {
    FileCase file;
    std::chrono::seconds age;
  };
  // Seven days are 604800 seconds: that age is still taken and one second more is not. A negative
  // age lies in the future and is taken. At 3000000 seconds, over 34 days, "rCURRENT" alone is
  // exempt, and it must match in case and with its "r".
  const std::vector<AgedCase> cases = {
      {{"TessaronDrennor.log", true}, 1h},
      {{"TessaronDrennor-exactly.log", true}, 604800s},
      {{"TessaronDrennor-a-second-more.log", false}, 604801s},
      {{"TessaronDrennor-future.log", true}, -86400s},
      {{"TessaronDrennor-rCURRENT.log", true}, 3000000s},
      {{"TessaronDrennor-CURRENT.log", false}, 3000000s},
      {{"TessaronDrennor-current.log", false}, 3000000s},
      {{"Other.log", false}, 1h},                         // another stem
      {{"TessaronDrennor.2024-05-10.jsonl", false}, 1h},  // a tracing file
  };
  std::vector<FileCase> files;
  for (const auto& c : cases) {
    // The file's time is set back from the reporter's clock, not from the real time.
    put_file(identity_folder(user) / c.file.name, c.file.name, kNow - c.age);
    files.push_back(c.file);
  }
  sorvik_utils::log::ScopedCapture capture;
  const auto output = diagnostics::Logs().run(make_reporter(kNow));
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(output->name, "Logs");
  EXPECT_EQ(entry_names(*output), taken_names(files));
  EXPECT_EQ(capture.count("skipping old log file: TessaronDrennor-a-second-more.log"), 1u);
  EXPECT_EQ(capture.count("Using logs dir: \"" + identity_folder(user).string() + "\""), 1u);
}

// A name is dropped only when a valid date older than the cutoff fills the whole space between
// "<stem>." and ".jsonl". A month 13, a suffix after the date or an empty middle makes it undated,
// and undated names are kept.
TEST(TracingsDiagnostic, TakesNamesDatedFromSevenDaysBeforeTheLocalDateOnAndEveryOtherName) {
  UserFolders user;
  // 03:00 UTC is still 9 May in a zone five hours west: the cutoff is 2 May, not 3 May.
  testing::ScopedEnv tz("TZ", "EST5");
  const auto now = utc(2024, 5, 10, 3);
  const std::vector<FileCase> files = {
      {"TessaronDrennor.2024-05-02.jsonl", true},   // seven days back
      {"TessaronDrennor.2024-05-01.jsonl", false},  // eight days back
      {"TessaronDrennor.2024-05-09.jsonl", true},
      {"TessaronDrennor.2030-01-01.jsonl", true},  // in the future
      {"TessaronDrennor.jsonl", true},             // undated
      {"TessaronDrennor..jsonl", true},
      {"TessaronDrennor.not-a-date.jsonl", true},
      {"TessaronDrennor.2024-13-01.jsonl", true},
      {"TessaronDrennor.2020-01-01-extra.jsonl", true},
      {"TessaronDrennor-old.2020-01-01.jsonl", true},  // not the stem and a full stop
      {"TessaronDrennor.2020-01-01.log", false},       // not a tracing file
  };
  // No file time is given, as the dates under test stand in the names.
  for (const auto& f : files) put_file(identity_folder(user) / f.name, f.name);
  sorvik_utils::log::ScopedCapture capture;
  const auto output = diagnostics::Tracings().run(make_reporter(now));
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_EQ(output->name, "Tracings");
  EXPECT_EQ(entry_names(*output), taken_names(files));
  EXPECT_EQ(capture.count("skipping old tracing file: TessaronDrennor.2024-05-01.jsonl"), 1u);
}

TEST(SupportInstallerLogsDiagnostic, TakesEveryLogOfTheOrganizationsFolder) {
  UserFolders user;
  // A thousand days old and still taken, so the seven-day rule does not reach this diagnostic.
  put_file(user.logs() / "tessa-hq" / "installer.log", "i", kNow - 1000 * 24h);
  put_file(user.logs() / "tessa-hq" / "helper.log", "h");
  put_file(user.logs() / "tessa-hq" / "notes.txt", "n");
  const auto output = diagnostics::SupportInstallerLogs().run(make_reporter(kNow));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->name, "Support Installer Logs");
  EXPECT_EQ(entry_names(*output), (std::vector<std::string>{"helper.log", "installer.log"}));
}

TEST(LogDiagnostics, AMissingFolderGivesAnEmptyContainer) {
  UserFolders user;
  const auto reporter = make_reporter(kNow);
  const diagnostics::Logs logs;
  const diagnostics::Tracings tracings;
  const diagnostics::SupportInstallerLogs installer;
  // The list's type is spelled out because the three pointers have different types, from which no
  // common element type would be deduced.
  for (const Diagnostic* d : std::initializer_list<const Diagnostic*>{&logs, &tracings, &installer}) {
    const auto output = d->run(reporter);
    ASSERT_TRUE(output) << d->id();
    // A folder that does not exist is no failure: the output is a container without entries.
    EXPECT_EQ(output->data, DiagnosticData(Container{})) << d->id();
  }
}

TEST(LogDiagnostics, AMatchingFolderFailsTheDiagnosticAndLeavesNothingOfIt) {
  UserFolders user;
  put_file(identity_folder(user) / "TessaronDrennor.log", "log");
  // The name fits the pattern for logs, so the diagnostic tries to read it as a file and gets the
  // system's error for a folder.
  std::filesystem::create_directories(identity_folder(user) / "TessaronDrennor-folder.log");
  put_file(identity_folder(user) / "TessaronDrennor.2024-05-10.jsonl", "trace");
  const diagnostics::Logs logs;
  const diagnostics::Tracings tracings;
  auto reporter = make_reporter(kNow);
  reporter.diagnostic(logs).diagnostic(tracings);
  sorvik_utils::log::ScopedCapture capture;
  const auto path = reporter.build_report();
  ASSERT_TRUE(path);
  // Not even a "Logs/" entry is there, and the readable log beside the folder is lost with it,
  // while the next diagnostic still runs.
  EXPECT_EQ(member_names(*read_archive(*path)),
            (std::vector<std::string>{"Tracings/", "Tracings/TessaronDrennor.2024-05-10.jsonl"}));
  EXPECT_EQ(capture.count("The Logs diagnostic failed: io error: Is a directory (os error 21), continuing..."), 1u);
}

TEST(LogDiagnostics, ALogFolderWithWildcardsInItsPathCollectsExactlyItsOwnFiles) {
  TempDir root;
  // Read as a pattern, "st[a]te*" takes "state" and "statex" but not the folder of that very name,
  // since "[a]" stands for the single letter. The decoy "st[a]te*x" would be caught if the
  // brackets were escaped and the star were not.
  const auto state = root / "st[a]te*";
  testing::ScopedEnv env("XDG_STATE_HOME", state.string());
  const std::filesystem::path own = state / "Tessaron" / "TessaronDrennor";
  put_file(own / "TessaronDrennor.log", "own");
  put_file(own / "TessaronDrennor.2024-05-10.jsonl", "own");
  // Where the unescaped pattern would look instead.
  for (const char* decoy : {"state", "statex", "st[a]te*x"}) {
    put_file(root / decoy / "Tessaron" / "TessaronDrennor" / "TessaronDrennor-decoy.log", "decoy");
    // Dated one day before the reporter's clock, so the age rule could not hide a wrong match.
    put_file(root / decoy / "Tessaron" / "TessaronDrennor" / "TessaronDrennor.2024-05-09.jsonl", "decoy");
  }
  const auto reporter = make_reporter(kNow);
  const auto logs = diagnostics::Logs().run(reporter);
  const auto tracings = diagnostics::Tracings().run(reporter);
  ASSERT_TRUE(logs && tracings);
  EXPECT_EQ(entry_names(*logs), std::vector<std::string>{"TessaronDrennor.log"});
  EXPECT_EQ(entry_names(*tracings), std::vector<std::string>{"TessaronDrennor.2024-05-10.jsonl"});
}

}  // namespace
}  // namespace tessa_diagnostics
