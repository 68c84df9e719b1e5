/*
 * Builds reports from fixed diagnostics with a fixed clock, then opens the zip again to check its
 * path, members, modes and bytes. A reporter is given its diagnostics first; build_report then
 * runs them in that order, writes their outputs to the archive and returns its path. A diagnostic
 * that fails is logged and passed over, but a failed archive write ends the report and keeps the
 * members already written. UserFolders must be alive during the build, because the report's folder
 * lies under the data folder it sets.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <random>

#include <array>
#include <cstdio>
#include <string>

#include "sorvik_utils/log.h"
#include "support.h"
#include "tessa_diagnostics/reporter.h"

namespace tessa_diagnostics {
namespace {

using tessa_identity::AppIdentity;
using tessa_identity::BuildVariant;
using testing::app_info;
using testing::file;
using testing::FixedDiagnostic;
using testing::folder;
using testing::make_reporter;
using testing::member_names;
using testing::read_archive;
using testing::UserFolders;
using testing::utc;

// The project's folder name under the user's data folder, which is also what project_path gives
// for this app with the variant left out.
constexpr auto kProject = "com.tessa-hq.TessaronDrennor";

// Includes NUL, line ends and bytes above 127, so C string handling or text conversion on the way
// into the archive would change the payload.
std::string all_byte_values() {
  std::string out;
  for (int i = 0; i < 256; ++i) out += static_cast<char>(i);
  return out;
}

// An empty component leaves no doubled dot: com, an empty organisation and app give com.app.
// Blanks become dashes in the organisation and the app name only.
TEST(ProjectPath, NonEmptyComponentsJoinedWithBlanksAsDashesAndNoVariant) {
  struct Case {
    tessa_identity::BundleID bundle_id;
    std::string path;
  };
  const Case cases[] = {
      {{"com", "tessa-hq", "TessaronDrennor", "beta"}, "com.tessa-hq.TessaronDrennor"},
      {{"com", "my org", "my app name", std::nullopt}, "com.my-org.my-app-name"},
      {{"co m", "org", "app", std::nullopt}, "co m.org.app"},  // the qualifier is kept as it is
      {{"com", "", "app", "dev"}, "com.app"},
      {{"", "", "", std::nullopt}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(project_path(c.bundle_id), c.path) << c.bundle_id.to_string();
}

// A failed diagnostic's log line repeats this text, so new wording here also changes what the
// failure test below expects.
TEST(ErrorText, EachKindDisplaysItsText) {
  EXPECT_EQ(Error{InvalidProjectIdentity{"com.tessa-hq.TessaronDrennor.beta"}}.to_string(),
            "com.tessa-hq.TessaronDrennor.beta is not a valid project identity");
  EXPECT_EQ(Error::io_errno(ENOENT).to_string(), "io error: No such file or directory (os error 2)");
  EXPECT_EQ(Error{Diagnosis{"StateSync"}}.to_string(), "error while running the StateSync diagnosis");
  EXPECT_EQ(Error{Bundling{"File already exists"}}.to_string(), "bundling error: File already exists");
}

// A folder gets its own entry, with a trailing slash, ahead of its contents, and the walk goes
// depth first in the order given. The diagnostic's id takes no part in the path. A slash inside a
// name is kept, and no separate entry is made for with/.
TEST(Report, ArchiveLayoutReadsBackMemberByMember) {
  UserFolders user;
  // The odd second is deliberate. The file name keeps 13, but DOS time counts two-second steps, so
  // the members hold 13 / 2 = 6, which reads back as 12. DOS years count from 1980, so 2024 is 44.
  const auto now = utc(2024, 5, 1, 13, 45, 13);
  const auto payload = all_byte_values();
  const FixedDiagnostic first(
      "First", folder("Top", {file("a.txt", "alpha"), folder("Inner", {file("b.bin", payload), folder("Empty", {})}),
                              file("z.txt", "zulu")}));
  const FixedDiagnostic second("Second", file("Solo.json", "{}"));
  const FixedDiagnostic slashed("Slashed", folder("with/slash", {file("x", "1")}));
  auto reporter = make_reporter(now);
  // The reporter runs these very objects, as the runs counters in later tests show, so they must
  // outlive build_report. The array of pointers is a temporary that is gone after this statement.
  reporter.diagnostic(first).diagnostics(std::array<const Diagnostic*, 2>{&second, &slashed});

  const auto path = reporter.build_report();
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(*path, user.data() / kProject / "reports" / "2024-05-01T13-45-13UTC" /
                       "TessaronDrennor_2024-05-01T13-45-13UTC.zip");
  const auto members = read_archive(*path);
  ASSERT_TRUE(members);
  EXPECT_EQ(member_names(*members),
            (std::vector<std::string>{"Top/", "Top/a.txt", "Top/Inner/", "Top/Inner/b.bin", "Top/Inner/Empty/",
                                      "Top/z.txt", "Solo.json", "with/slash/", "with/slash/x"}));
  // 13:45:13 in two-second steps, 1 May 2024.
  const std::uint16_t dos_time = (13 << 11) | (45 << 5) | 6, dos_date = (44 << 9) | (5 << 5) | 1;
  for (const auto& m : *members) {
    const bool is_folder = m.name.ends_with('/');
    // Files are deflated even when they are one byte long, and folders are stored because they
    // have no content.
    EXPECT_EQ(m.method, is_folder ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << m.name;
    // The modes include the file type bits, 040000 for a folder and 0100000 for a regular file,
    // which unpacking tools use to tell them apart.
    EXPECT_EQ(m.mode, is_folder ? 040755u : 0100644u) << m.name;
    EXPECT_EQ(m.opsys, ZIP_OPSYS_UNIX) << m.name;
    EXPECT_EQ(m.encryption, ZIP_EM_NONE) << m.name;
    EXPECT_EQ(m.dos_time, dos_time) << m.name;
    EXPECT_EQ(m.dos_date, dos_date) << m.name;
    if (is_folder) {
      EXPECT_EQ(m.bytes, "") << m.name;
    }
  }
  // Positions follow the name list above: 1 is Top/a.txt, 3 is Top/Inner/b.bin and 6 is Solo.json.
  EXPECT_EQ((*members)[1].bytes, "alpha");
  EXPECT_EQ((*members)[3].bytes, payload);
  EXPECT_EQ((*members)[6].bytes, "{}");
}

TEST(Report, FolderAndArchiveTakeTheirModesLessTheUmask) {
  UserFolders user;
  // The mask belongs to the whole process, so it is put back before the first assertion can leave
  // the test. With 027, 0777 becomes 0750 for the folder and 0666 becomes 0640 for the archive.
  const mode_t old_mask = ::umask(027);
  const auto path = make_reporter(utc(2024, 5, 1)).build_report();
  ::umask(old_mask);
  ASSERT_TRUE(path);
  EXPECT_EQ(testing::mode_of(path->parent_path()), 0750u);
  EXPECT_EQ(testing::mode_of(*path), 0640u);
}

// The report still succeeds and gives a zip that libzip can open. That is asserted before
// emptiness, since read_archive returns nothing for a file it cannot open.
TEST(Report, WithoutDiagnosticsTheArchiveHoldsNoMembers) {
  UserFolders user;
  const auto path = make_reporter(utc(2024, 5, 1)).build_report();
  ASSERT_TRUE(path);
  const auto members = read_archive(*path);
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->empty());
}

// The log names the diagnostic and not the member, so empty.log is reported under Logs. The folder
// deep keeps its entry although its only file is skipped.
TEST(Report, EmptyDataIsSkippedWithItsDiagnosticsIdEvenDeepInside) {
  UserFolders user;
  const FixedDiagnostic logs("Logs", folder("Logs", {file("a.log", "a"), folder("deep", {file("empty.log", "")})}));
  const FixedDiagnostic bare("Bare", file("Nothing", ""));
  auto reporter = make_reporter(utc(2024, 5, 1));
  reporter.diagnostic(logs).diagnostic(bare);
  // Must be alive while build_report runs, since the messages counted below are logged during the
  // build.
  sorvik_utils::log::ScopedCapture capture;
  const auto path = reporter.build_report();
  ASSERT_TRUE(path);
  EXPECT_EQ(member_names(*read_archive(*path)), (std::vector<std::string>{"Logs/", "Logs/a.log", "Logs/deep/"}));
  EXPECT_EQ(capture.count("Skipping Logs's empty output"), 1u);
  EXPECT_EQ(capture.count("Skipping Bare's empty output"), 1u);
  EXPECT_EQ(capture.count("About to run the Logs diagnostic"), 1u);
}

// The failure is seen only in the log: build_report succeeds, and the archive has no entry for
// Broken.
TEST(Report, AFailingDiagnosticLeavesNothingAndTheNextStillRuns) {
  UserFolders user;
  const FixedDiagnostic failing("Broken", std::unexpected(Error{Diagnosis{"Broken"}}));
  const FixedDiagnostic next("Next", file("next.txt", "n"));
  auto reporter = make_reporter(utc(2024, 5, 1));
  reporter.diagnostic(failing).diagnostic(next);
  sorvik_utils::log::ScopedCapture capture;
  const auto path = reporter.build_report();
  ASSERT_TRUE(path);
  EXPECT_EQ(member_names(*read_archive(*path)), std::vector<std::string>{"next.txt"});
  EXPECT_EQ(capture.count("The Broken diagnostic failed: error while running the Broken diagnosis, continuing..."), 1u);
  EXPECT_EQ(next.runs, 1);
}

// The second kept.txt repeats a path already in the archive. Members are added one at a time, so
// Clash/ and the first kept.txt stay, and Later is never run because the error ends the build.
TEST(Report, AMemberTheWriterRefusesStopsTheReportKeepingWhatCameBefore) {
  UserFolders user;
  const FixedDiagnostic first("First", file("same.txt", "1"));
  const FixedDiagnostic clash("Clash", folder("Clash", {file("kept.txt", "k"), file("kept.txt", "again")}));
  const FixedDiagnostic later("Later", file("later.txt", "l"));
  auto reporter = make_reporter(utc(2024, 5, 1));
  reporter.diagnostic(first).diagnostic(clash).diagnostic(later);
  const auto path = reporter.build_report();
  ASSERT_FALSE(path);
  EXPECT_TRUE(std::holds_alternative<Bundling>(path.error().kind)) << path.error().to_string();
  EXPECT_EQ(later.runs, 0);
  // build_report returned an error and no path, so the archive's place is worked out from the
  // clock.
  const auto archive =
      user.data() / kProject / "reports" / "2024-05-01T00-00-00UTC" / "TessaronDrennor_2024-05-01T00-00-00UTC.zip";
  // read_archive asks libzip for a consistency check, so this also shows that the stopped report
  // left a complete zip.
  EXPECT_EQ(member_names(*read_archive(archive)), (std::vector<std::string>{"same.txt", "Clash/", "Clash/kept.txt"}));
}

TEST(Report, AFailedWriteStopsTheReportAndLeavesTheCommittedMembersOnDisk) {
  UserFolders user;
  // The fixed seed gives the same noise on each run.
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');  // does not compress, so the write must exceed the limit below
  for (auto& c : noise) c = static_cast<char>(random());
  const FixedDiagnostic first("First", file("first.txt", "1"));
  const FixedDiagnostic big("Big", file("big.bin", noise));
  const FixedDiagnostic later("Later", file("later.txt", "l"));
  auto reporter = make_reporter(utc(2024, 5, 1));
  reporter.diagnostic(first).diagnostic(big).diagnostic(later);

  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Going over the file size limit raises SIGXFSZ, which by default kills the process. With the
  // signal ignored the write fails with an error that the writer can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Lowers only the soft limit to 64 KiB, against 1 MiB of noise. The hard limit stays, because an
  // unprivileged process could not raise it again afterwards.
  const rlimit small{64 * 1024, old_limit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Nothing else may write a large file while the limit is down, so limit and handler are restored
  // before any assertion.
  const auto path = reporter.build_report();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(path);
  EXPECT_TRUE(std::holds_alternative<Bundling>(path.error().kind)) << path.error().to_string();
  EXPECT_EQ(later.runs, 0);
  const auto folder = user.data() / kProject / "reports" / "2024-05-01T00-00-00UTC";
  // The archive is the only file in the folder, so no temporary file stays behind after the
  // failure.
  EXPECT_EQ(testing::file_names(folder), std::set<std::string>{"TessaronDrennor_2024-05-01T00-00-00UTC.zip"});
  // The half-written big.bin must not be listed: the archive ends at the last member that was
  // written whole.
  EXPECT_EQ(member_names(*read_archive(folder / "TessaronDrennor_2024-05-01T00-00-00UTC.zip")),
            std::vector<std::string>{"first.txt"});
}

// A regular file cannot hold subfolders, so making the report's folder fails before there is an
// archive. That is why the error is Io and not Bundling.
TEST(Report, TheFolderCannotBeMadeIsIo) {
  UserFolders user;
  std::filesystem::create_directories(user.data());
  std::FILE* blocker = std::fopen((user.data() / kProject).c_str(), "w");  // a file where the folder goes
  std::fclose(blocker);
  const auto path = make_reporter(utc(2024, 5, 1)).build_report();
  ASSERT_FALSE(path);
  EXPECT_TRUE(std::holds_alternative<Io>(path.error().kind)) << path.error().to_string();
}

TEST(ReportNaming, TheStartInUtcNamesFolderAndArchiveWhateverTheLocalZone) {
  UserFolders user;
  struct Case {
    const char* tz;
    TimePoint at;
    std::string stamp;
  };
  // POSIX zone strings count hours west of UTC as positive, so XXX-14 is 14 hours ahead. Its case
  // is 13:59:59 on 1 January 2025 in local time, and a stamp taken from local time would get even
  // the year wrong.
  const Case cases[] = {
      {"UTC0", utc(2024, 5, 1, 13, 45, 12), "2024-05-01T13-45-12UTC"},
      // 23:30 local time, five hours west of UTC: already the next day in UTC.
      {"EST5", utc(2024, 5, 2, 4, 30, 0), "2024-05-02T04-30-00UTC"},
      {"XXX-14", utc(2024, 12, 31, 23, 59, 59), "2024-12-31T23-59-59UTC"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv tz("TZ", c.tz);
    const auto path = make_reporter(c.at).build_report();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, user.data() / kProject / "reports" / c.stamp / ("TessaronDrennor_" + c.stamp + ".zip")) << c.tz;
  }
}

// The variant is left out of the folder but kept in the file name, so both archives fit in one
// folder at the same second without a number being added.
TEST(ReportNaming, ABetaBuildSharesTheReleaseFolderUnderItsOwnStem) {
  UserFolders user;
  const auto at = utc(2024, 5, 1, 13, 45, 12);
  const auto release = make_reporter(at).build_report();
  const auto beta = make_reporter(at, app_info(AppIdentity::TessaronDrennor, BuildVariant::Beta)).build_report();
  ASSERT_TRUE(release && beta);
  EXPECT_EQ(release->parent_path(), beta->parent_path());
  EXPECT_EQ(beta->filename(), "TessaronDrennor-beta_2024-05-01T13-45-12UTC.zip");
}

// A name already taken gets -2, then -3, after the time stamp. The last build comes from a
// reporter that has been used before, so building twice is allowed.
TEST(ReportNaming, ReportsInOneSecondKeepEveryArchive) {
  UserFolders user;
  const FixedDiagnostic one("One", file("one.txt", "1"));
  const FixedDiagnostic two("Two", file("two.txt", "2"));
  auto first = make_reporter(utc(2024, 5, 1, 13, 45, 12));
  auto second = make_reporter(utc(2024, 5, 1, 13, 45, 12));
  first.diagnostic(one);
  second.diagnostic(two);
  // Declarators in one declaration are initialised from left to right, so the numbers in the names
  // are predictable.
  const auto a = first.build_report(), b = second.build_report(), c = second.build_report();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->filename(), "TessaronDrennor_2024-05-01T13-45-12UTC.zip");
  EXPECT_EQ(b->filename(), "TessaronDrennor_2024-05-01T13-45-12UTC-2.zip");
  EXPECT_EQ(c->filename(), "TessaronDrennor_2024-05-01T13-45-12UTC-3.zip");
  EXPECT_EQ(member_names(*read_archive(*a)), std::vector<std::string>{"one.txt"});
  EXPECT_EQ(member_names(*read_archive(*b)), std::vector<std::string>{"two.txt"});
}

// Has a second, independent zip reader judge the archive, so the unzip program must be installed
// where the tests run.
TEST(Report, UnzipListsTheArchiveWithoutWarnings) {
  UserFolders user;
  const FixedDiagnostic logs("Logs", folder("Logs", {file("a.log", std::string(10000, 'a')), folder("Empty", {})}));
  auto reporter = make_reporter(utc(2024, 5, 1, 13, 45, 12));
  reporter.diagnostic(logs);
  const auto path = reporter.build_report();
  ASSERT_TRUE(path);
  for (const char* command : {"unzip -Z", "unzip -tq"}) {
    // popen passes on standard output only, so the error stream is merged into it to catch
    // warnings printed there.
    std::FILE* out = ::popen(fmt::format("{} '{}' 2>&1", command, path->native()).c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    EXPECT_EQ(::pclose(out), 0) << command << ":\n" << text;
    EXPECT_EQ(text.find("warning"), std::string::npos) << command << ":\n" << text;
    // Only the listing prints permissions; 040755 shows as drwxr-xr-x and 0100644 as -rw-r--r--.
    if (std::string(command) == "unzip -Z") {
      EXPECT_NE(text.find("drwxr-xr-x"), std::string::npos) << text;
      EXPECT_NE(text.find("-rw-r--r--"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace tessa_diagnostics
