// The object layer's log calls and QXLogManager against the real engine log. Set-up installs the
// process's logging once, so those cases run in a child process each, under a fresh state folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_log_manager.h"
#include "framework/Foundation/qx_platform.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/log.h"

namespace framework::foundation {
namespace {

namespace fs = std::filesystem;
using platform::foundation::Bundle;
using platform::foundation::InMemoryUserDefaults;
using platform::foundation::PlistDictionary;
using platform::foundation::PlistValue;
using platform::foundation::ProgramBundleInfo;

// These values are expected again further down: the name, version and build in the banner, and the
// identifier through the folder name TessaronDrennor.
constexpr ProgramBundleInfo kDrennor{"com.tessa-hq.TessaronDrennor", "Tessaron Drennor", "", "2.1", "77"};

// A temporary state folder, removed with the object. The variable is set for the whole process, so
// an instance has to exist before any code under test works out a log or cache path.
struct StateHome {
  StateHome() {
    char pattern[] = "/tmp/qx-log-XXXXXX";
    dir = ::mkdtemp(pattern);
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
  }
  ~StateHome() { fs::remove_all(dir); }
  fs::path dir;
};

struct Line {
  std::string level, message, target, file;
  std::optional<std::uint64_t> line;
};

// Reads a log file holding one JSON object per line. A line that is not an object is skipped and
// clears all_parsed, but reading goes on, so the other records stay available. A file that cannot
// be opened gives no records and leaves all_parsed true, so callers also have to check what they
// got.
std::vector<Line> parsed_lines(const fs::path& path, bool& all_parsed) {
  std::ifstream in(path);
  std::vector<Line> out;
  all_parsed = true;
  for (std::string text; std::getline(in, text);) {
    auto value = sorvik_utils::json::reader::Reader(text).parse_value();
    const auto* object = value ? value->as_object() : nullptr;
    if (object == nullptr) {
      all_parsed = false;
      continue;
    }
    auto text_of = [&](const char* key) {
      auto found = object->find(key);
      return found != object->end() && found->second.as_string() ? *found->second.as_string() : std::string();
    };
    Line line{text_of("level"), text_of("message"), text_of("target"), text_of("log.file"), std::nullopt};
    if (auto found = object->find("log.line"); found != object->end()) {
      // Only an unsigned integer is taken; a number of any other kind leaves line unset.
      if (const auto* number = std::get_if<std::uint64_t>(&found->second.data())) line.line = *number;
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Ends the child: 0 when every check held.
struct Checks {
  // gtest expectations that fail in the child process would not reach the parent, so failures go
  // to stderr and into ok, which becomes the exit code. A failed check does not stop the run:
  // later code still has to guard its pointers and indexes.
  void operator()(bool held, const std::string& what) {
    if (!held) {
      std::fprintf(stderr, "failed: %s\n", what.c_str());
      ok = false;
    }
  }
  [[noreturn]] void finish() const {
    // _Exit skips destructors and exit handlers and need not flush streams, so the failure texts
    // are flushed first.
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
  }
  bool ok = true;
};

// Returns the first record whose whole message matches, or null. The pointer refers into the
// vector and is valid only while that is alive and unchanged.
const Line* find_message(const std::vector<Line>& lines, const std::string& message) {
  for (const auto& line : lines) {
    if (line.message == message) return &line;
  }
  return nullptr;
}

// Runs in a child process: it sets up the logger, writes lines that should pass or be dropped,
// closes the log, then reads the file back. The reading has to come last, since the file is
// complete only after the logger has been freed.
void set_up_and_log() {
  Checks check;
  StateHome home;
  const Bundle bundle(kDrennor, "/opt/drennor/bin/drennor");
  // The level must be in the defaults before set-up, which reads it and reports it as the first
  // line. It is also what lets the sorvik_net trace line through later.
  PlistDictionary levels{{"sorvik_net", PlistValue(std::int64_t{5})}};
  auto defaults = std::make_shared<InMemoryUserDefaults>(
      PlistDictionary{{std::string(kComponentLevelsKey), PlistValue(std::move(levels))}});
  QXLogManager manager(&bundle, defaults);
  check(!manager.logFilePath(), "no path before set-up");
  manager.setupCoreLogger();
  check(manager.logger() != nullptr, "a logger");
  check(manager.logFilePath().has_value(), "a path after set-up");
  const fs::path path = manager.logFilePath().value_or("");
  check(path.parent_path() == home.dir / "Tessaron" / "TessaronDrennor", "the identity's folder: " + path.string());

  sorvik_utils::log::info("platform::foundation::user_defaults", "a platform package line");
  sorvik_utils::log::debug("platform::foundation::user_defaults", "a filtered platform line");
  sorvik_utils::log::trace("sorvik_net::session", "a sorvik_net trace line");
  // The format uses the object style %@ but the argument is a plain C string; this works because
  // the format is converted to %s first.
  __QXComponentLog("UI", "-[Any method]", "selectedFrame: %@", "{0, 0}");
  __QXLog(4, "/src/Hidden.m", 9, nullptr, "hidden %d", 1);
  QXErrorLog("/src/app/Errors.cpp", 41, "failed {}", 7);
  QXLog("/src/app/Traces.cpp", 42, QXLogLevel::Trace, "trace {}", "dropped");
  // The second set-up is deliberate. It must leave the running logger in place and write only a
  // warning, which is looked for at the end.
  manager.setupCoreLogger();
  sorvik_logger_free(manager.logger());  // flushes the file; the manager never does this itself

  bool all_parsed = false;
  const auto lines = parsed_lines(path, all_parsed);
  check(all_parsed, "every line parses");
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(line.message);
  const std::string banner = " Tessaron Drennor Version: 2.1 (77) [ " + QXPlatformString() + " ]";
  // The order is part of the check: stored component levels come first, then the banner between
  // its rules, then the line saying that logging is on.
  const std::vector<std::string> first = {"component 'sorvik_net' set to Trace(5)", "=====================================",
                                          banner, "=====================================", "QXLog [ON]"};
  // The size is compared first because std::equal reads as many messages as first holds and would
  // run past a shorter list.
  check(messages.size() >= first.size() && std::equal(first.begin(), first.end(), messages.begin()),
        "component line, banner, then QXLog [ON] first");
  check(find_message(lines, "a platform package line") != nullptr &&
            find_message(lines, "a platform package line")->target == "platform::foundation::user_defaults",
        "a platform package's line under its target");
  check(find_message(lines, "a filtered platform line") == nullptr, "Debug of an Info target dropped");
  check(find_message(lines, "a sorvik_net trace line") != nullptr, "Trace of the target at 5 written");
  const Line* ui = find_message(lines, "selectedFrame: {0, 0}");
  // line is compared with 0u as an optional, so a record without a line number fails as well.
  check(ui != nullptr && ui->level == "INFO" && ui->target == "UI" && ui->file.empty() && ui->line == 0u,
        "component line: Info, UI, no file, line 0");
  check(find_message(lines, "hidden 1") == nullptr, "Debug of the base rule dropped");
  const Line* error = find_message(lines, "failed 7");
  // The call passed /src/app/Errors.cpp, but only the last part of the path reaches the record.
  check(error != nullptr && error->level == "ERROR" && error->file == "Errors.cpp" && error->line == 41u,
        "QXErrorLog at Error with basename and line");
  check(find_message(lines, "trace dropped") == nullptr, "Trace under the executable's target dropped");
  const Line* again = find_message(lines, "Logger already setup");
  check(again != nullptr && again->level == "WARN", "the second set-up warns");
  check.finish();
}

TEST(QXLogManager, SetUpWritesComponentLinesBannerThenOnAndEveryLineAfter) {
  // The exit code carries the verdict of the child's checks. Running it in a child also keeps the
  // installed logger out of the other tests in this process.
  EXPECT_EXIT(set_up_and_log(), ::testing::ExitedWithCode(0), "");
}

// Levels run from 0 to 5, and a number outside that range, such as 6 or -1, is named Off. A
// component without a stored level reports 3, and storing one for UI or PREFS leaves RUNTIME at
// that default.
TEST(QXLogManager, LevelNamesAndStoredLevels) {
  struct Case {
    std::int64_t level;
    const char* name;
  } cases[] = {{0, "Off"}, {1, "Error"}, {2, "Warn"}, {3, "Info"}, {4, "Debug"}, {5, "Trace"}, {6, "Off"}, {-1, "Off"}};
  for (const auto& c : cases) EXPECT_EQ(QXLogManager::nameForLevel(c.level), c.name) << c.level;

  auto defaults = std::make_shared<InMemoryUserDefaults>();
  QXLogManager manager(nullptr, defaults);
  EXPECT_EQ(manager.levelForComponent("UI"), 3);
  sorvik_utils::log::ScopedCapture capture;
  manager.setLevelForComponent(5, "UI");
  manager.setLevelForComponent(2, "PREFS");
  EXPECT_EQ(manager.levelForComponent("UI"), 5);
  EXPECT_EQ(manager.levelForComponent("PREFS"), 2);
  EXPECT_EQ(manager.levelForComponent("RUNTIME"), 3);
  // Storing levels does not set up logging, so there is still no file path.
  EXPECT_EQ(manager.logFilePath(), std::nullopt);
}

// Covers a manager that was never set up, which reads from the fallback path. With no file there
// the result is empty, not an error.
TEST(QXLogManager, TailOfTheFallbackFile) {
  StateHome home;
  QXLogManager manager(nullptr, std::make_shared<InMemoryUserDefaults>());
  EXPECT_EQ(manager.tailDataWithMaxLength(100), std::nullopt);
  const auto path = QXLogManager::fallbackLogFilePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path().parent_path(), home.dir / "tessaron");
  // The file is named after the folder it lies in, as in name/name.log.
  EXPECT_EQ(path->filename().string(), path->parent_path().filename().string() + ".log");
  fs::create_directories(path->parent_path());
  // One size is below the limit of 100 and one above. The short file comes back whole; the long
  // one gives bytes 900 to 999.
  for (const std::size_t size : {std::size_t{40}, std::size_t{1000}}) {
    std::string text;
    // The repeating alphabet shows an offset error: byte 900 is q (900 % 26 = 16), so a tail that
    // starts one byte off begins with another letter.
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the tail is read.
    std::ofstream(*path, std::ios::binary | std::ios::trunc) << text;
    const auto tail = manager.tailDataWithMaxLength(100);
    ASSERT_TRUE(tail) << size;
    const std::string expected = text.substr(size > 100 ? size - 100 : 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail->data()), tail->size()), expected) << size;
  }
}

// The format is read conversion by conversion, not by replacing text. In %d%%@ the two percent
// signs form a literal percent, so the @ after them is ordinary text and stays. A lone percent at
// the end is kept as it is.
TEST(QXLogFormats, PrintfFormatsTakeAtForS) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"selectedFrame: %@", "selectedFrame: %s"}, {"%d%%@", "%d%%@"}, {"%@ and %@", "%s and %s"},
               {"plain", "plain"}, {"trailing %", "trailing %"}};
  for (const auto& c : cases) EXPECT_EQ(printf_format(c.in), c.out) << c.in;
  EXPECT_EQ(level_number(QXLogLevel::Error), 1u);
  EXPECT_EQ(level_number(QXLogLevel::Trace), 5u);
}

TEST(QXPlatform, NamesVersionsAndFolders) {
  const Bundle drennor(kDrennor, "/opt/drennor");
  EXPECT_EQ(QXAppName(&drennor), "Tessaron Drennor");
  EXPECT_EQ(QXVersionString(&drennor), "2.1 (77)");
  // With both names empty the app name falls back to the same bracketed text as for no bundle at
  // all, and an empty build number is reported as missing.
  const Bundle nameless(ProgramBundleInfo{"com.tessa-hq.Tessaron", "", "", "1.0", ""}, "/opt/x");
  EXPECT_EQ(QXAppName(&nameless), "[ Tessaron ]");
  EXPECT_EQ(QXBuildNumberString(&nameless), std::nullopt);
  EXPECT_EQ(QXAppName(nullptr), "[ Tessaron ]");
  // rfind with position 0 only tests the prefix; what follows depends on the running kernel.
  EXPECT_EQ(QXPlatformString().rfind("Linux (kernel:", 0), 0u);
  // Fixed values stand in for the system's, so the composed string can be compared in full: type,
  // product version, then the build in brackets.
  const platform::foundation::FakeSystemControls fake(std::map<std::string, std::string, std::less<>>{
      {"kern.ostype", "Exampleix"}, {"kern.osproductversion", "24.04"}, {"kern.osversion", "b7"}});
  EXPECT_EQ(QXSystemVersionString(fake), "Exampleix 24.04 (b7)");
  EXPECT_EQ(QXStringForSysctlName("kern.osversion", fake), "b7");
  EXPECT_EQ(QXCachesFolderName(), "Tessaron");
  EXPECT_EQ(QXCachesFolderName("Sub"), "Tessaron/Sub");

  StateHome home;
  // A plain file takes the place where the folder belongs. The call has to clear it and still end
  // with a directory.
  std::ofstream(home.dir / "Tessaron") << "a plain file in the way";
  const auto folder = QXCachesDirectoryPath(home.dir);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_EQ(QXCachesFilePath("a.txt"), home.dir / "Tessaron" / "a.txt");
  EXPECT_EQ(QXCachesSubDirectoryFilePath("Sub", "b.txt"), home.dir / "Tessaron" / "Sub" / "b.txt");
  // Nothing created Sub explicitly: asking for a file path inside it is enough, so callers can
  // open the file straight away.
  EXPECT_TRUE(fs::is_directory(home.dir / "Tessaron" / "Sub"));
}

TEST(QXPlatform, RelaunchRunsTheProgramThenTheTerminateHook) {
  StateHome home;
  // The file name holds quotes and a shell command. If the path were pasted into a shell line, the
  // command would run and leave a file named pwned; passed as a plain argument, it is only a name.
  const fs::path program = home.dir / "\"; touch pwned; \"";
  // The script writes its mark beside itself, so the mark appears only if this very file was
  // started. The stream closes here, before the file is made executable and run.
  std::ofstream(program) << "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n";
  fs::permissions(program, fs::perms::owner_all);
  // Asked from a process of its own: the program starts once the asking process has ended.
  const pid_t asker = ::fork();
  ASSERT_GE(asker, 0);
  // The child leaves through _exit, so it never runs the destructor of its copy of home, which
  // would delete the folder while the parent and the new program still need it.
  if (asker == 0) {
    int terminated = 0;
    QXSetApplicationTerminateHook([&] { ++terminated; });
    // A stray pwned file would be created in the current folder, so that is set to the folder the
    // last check looks in.
    fs::current_path(home.dir);
    QXRelaunchAppWithDelay(0.0f, program);
    ::_exit(terminated == 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(asker, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the terminate hook ran once";
  // The relaunched program is not a child of the test and cannot be waited for, so its mark is
  // polled for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && !fs::exists(home.dir / "ran"); ++i) ::usleep(10'000);
  EXPECT_TRUE(fs::exists(home.dir / "ran"));
  EXPECT_FALSE(fs::exists(home.dir / "pwned"));
}

// Identifiers must match exactly, including case: the lower-case spelling of the Drennor
// identifier gives 0, as do an empty and a missing one.
TEST(QXIdentity, TableAndNames) {
  struct Case {
    std::optional<std::string_view> identifier;
    std::uint64_t identity;
  } cases[] = {{std::nullopt, 0},
               {"com.tessa-hq.TessaronDrennor", 3},
               {"com.tessa-hq.tessarondrennor", 0},
               {"com.tessa-hq.Tessaron-Brevo", 2},
               {"com.tessaron.VexaSecondaryMac", 4},
               {"com.tessaron.KestrelSketch", 8},
               {QXIdentityTessaronTovelClientBundleID, 9},
               {QXIdentityPlennetMacBundleID, 1},
               {QXIdentityLinkscopeMacBundleID, 5},
               {QXIdentityVexaDiagnosticsMacBundleID, 6},
               {QXIdentityVexaQABundleID, 0},
               {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(QXIdentityForBundleIdentifier(c.identifier), c.identity) << c.identifier.value_or("nil");
  // Having an identity does not guarantee a name: the sketch identifier maps to 8, yet 8 has no
  // app name. Numbers beyond the table, such as 10, get the same fallback.
  EXPECT_EQ(QXIdentityAppNameWithIdentity(8), "UnknownAppName");
  EXPECT_EQ(QXIdentityAppNameWithIdentity(7), "UnknownAppName");
  EXPECT_EQ(QXIdentityAppNameWithIdentity(9), "Tessaron Tovel");
  EXPECT_EQ(QXIdentityAppNameWithIdentity(10), "UnknownAppName");
  EXPECT_EQ(QXIdentityAppNameWithIdentity(4), "Vexa Display");
}

// The secondary display app answers true to both display predicates, so VexaDisplay alone does not
// tell the two apps apart. The identity check waits on the queue as a single task, and advance
// returns how many tasks ran.
TEST(QXIdentity, SecondaryDisplayAppPassesTheCheck) {
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  QXIdentityPredicates predicates(std::string(QXIdentityVexaSecondaryMacBundleID), queue);
  EXPECT_TRUE(predicates.VexaDisplay());
  EXPECT_TRUE(predicates.VexaSecondary());
  EXPECT_FALSE(predicates.TessaronDrennor());
  EXPECT_EQ(queue->pending(), 1u);
  EXPECT_EQ(queue->advance(std::chrono::milliseconds(500)), 1u);
}

// A case variant of a known identifier: no identity, and the check's lines once 0.5 s have passed.
void case_variant_has_no_identity() {
  Checks check;
  StateHome home;
  const Bundle bundle(kDrennor, "/opt/drennor");
  QXLogManager manager(&bundle, std::make_shared<InMemoryUserDefaults>());
  // Logging has to be set up before the predicates are made, because the expected result is a set
  // of lines in the log file.
  manager.setupCoreLogger();
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  QXIdentityPredicates predicates(std::string("com.tessa-hq.tessaronDrennor"), queue);
  check(!predicates.TessaronDrennor() && !predicates.TessaronOmbrel() && !predicates.VexaDisplay() &&
            !predicates.VexaSecondary(),
        "every predicate false");
  // Stopping 1 ms short shows that the delay is kept. The marker written next splits the file, so
  // whatever follows it comes from the check itself.
  check(queue->advance(std::chrono::milliseconds(499)) == 0, "nothing before 0.5 s");
  __QXLog(3, nullptr, 0, nullptr, "marker at 499 ms");
  check(queue->advance(std::chrono::milliseconds(1)) == 1, "the check at 0.5 s");
  sorvik_logger_free(manager.logger());
  bool all_parsed = false;
  const auto lines = parsed_lines(*manager.logFilePath(), all_parsed);
  std::vector<std::string> after;
  bool seen_marker = false;
  for (const auto& line : lines) {
    // The line is added before the flag is updated, so the marker itself is left out of the list.
    if (seen_marker) after.push_back(line.level + " " + line.message);
    seen_marker = seen_marker || line.message == "marker at 499 ms";
  }
  check(after.size() == 4, "four lines after the marker");
  // The size is tested again because check does not stop on failure, and the indexes below would
  // otherwise run past a shorter list. The assertion line is matched by its start and its reason
  // only, since the text between them names a source position.
  check(after.size() == 4 && after[0] == "ERROR !!! !!! !!! !!! !!! !!! !!!" && after[1] == "ERROR !!! App has no identity !!!" &&
            after[2] == "ERROR !!! !!! !!! !!! !!! !!! !!!" &&
            after[3].find("ERROR Assertion failure: sum == 1 in ") == 0 &&
            after[3].find(". wrong identity set") != std::string::npos,
        "the no-identity lines and the assertion");
  check.finish();
}

TEST(QXIdentity, CaseVariantLogsNoIdentityAfterHalfASecond) {
  EXPECT_EXIT(case_variant_has_no_identity(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace framework::foundation
