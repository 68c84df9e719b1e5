/*
 * The answers and log lines of VXSudo are pinned down here for a folder with the driver program
 * and for one without it. Whether the driver counts as installed and loaded rests on a file of
 * that name lying in the folder at the moment of the call. Requests that would alter something,
 * such as installing, unloading, copying or making a folder, answer false with an error line and
 * leave the disk untouched. The parameterised suite runs its tests once per state, while the
 * others put the file in place and take it away themselves.
 */
#include "app/libs/Vexa/Sudo/vx_sudo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/Foundation/tests/log_recorder.h"

namespace app::vexa {
namespace {

using framework::foundation::QXLogLevel;

class VXSudoTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("vx-sudo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The script would exit with 1, yet isKextLoaded is expected to be true, so its exit status
    // plays no part in the answer.
    if (present()) std::ofstream(folder / kVXDongleProgramName) << "#!/bin/sh\nexit 1\n";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  bool present() const { return GetParam(); }

  std::filesystem::path folder;
  framework::foundation::testing::LogRecorder log;
};

// One call with its expected answer and its exact log lines, first for a folder without the
// program and then for one with it. An empty list means the call must stay silent.
struct Row {
  const char* name;
  std::function<bool(VXSudo&)> call;
  bool whenAbsent;
  std::vector<std::string> absentLines;
  bool whenPresent;
  std::vector<std::string> presentLines;
};

// Every file under `folder` with its bytes: what a call that changes nothing leaves as it was.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string bytes;
    // A folder is entered with an empty text, so a newly made folder still shows up as an extra
    // key in the comparison.
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    files[std::filesystem::relative(entry.path(), folder).string()] = bytes;
  }
  return files;
}

TEST_P(VXSudoTest, EveryAnswerAndErrorLine) {
  // Real paths in the test's folder, so a task that did act would leave its file or folder.
  std::ofstream(folder / "source") << "driver bytes";
  const std::string source = (folder / "source").string();
  const std::string target = (folder / "copied").string();
  const std::string made = (folder / "made").string();
  const std::string copyLine = "file copy failed err: " + source + " => " + target + " the driver comes with the application";
  const std::string mkdirLine = "mkdir failed err: " + made + " the driver comes with the application";
  // In the uninstallKext row, for example, an absent driver gives true plus a line, since nothing
  // is left to remove, and a present one gives false plus an error. The copy and folder rows are
  // alike in both states, because those calls do not depend on the driver.
  const Row rows[] = {
      {"acquireAdminAuthorization", [](VXSudo& s) { return s.acquireAdminAuthorization(); }, true, {}, true, {}},
      {"isKextInstalled", [](VXSudo& s) { return s.isKextInstalled(); }, false, {}, true, {}},
      {"isKextLoaded", [](VXSudo& s) { return s.isKextLoaded(); }, false, {}, true, {}},
      {"hasUserUnblockedKext", [](VXSudo& s) { return s.hasUserUnblockedKext(); }, true, {}, true, {}},
      {"installKext", [](VXSudo& s) { return s.installKext(); }, false,
       {"Error installing kext: the driver comes with the application"}, false,
       {"Kext already installed, can't install over the top of it"}},
      {"uninstallKext", [](VXSudo& s) { return s.uninstallKext(); }, true, {"Kext not installed, can't uninstall"},
       false, {"Error uninstalling kext: the driver comes with the application"}},
      {"loadKext", [](VXSudo& s) { return s.loadKext(); }, false, {"Kext not installed, can't load"}, true, {}},
      {"unloadKext", [](VXSudo& s) { return s.unloadKext(); }, false, {"Kext not installed, can't unload"}, false,
       {"Error unloading kext: the driver comes with the application"}},
      {"copyFileAtPath", [&](VXSudo& s) { return s.copyFileAtPath(source, target); }, false, {copyLine}, false,
       {copyLine}},
      {"makeDirAtPath", [&](VXSudo& s) { return s.makeDirAtPath(made); }, false, {mkdirLine}, false, {mkdirLine}},
  };
  // Taken after the source file is written, so that file belongs to the state that must stay
  // unchanged.
  const auto before = snapshot(folder);
  for (const auto& row : rows) {
    log.clear();
    // A new object and a cleared log for each row keep flags and lines of one call out of the
    // next.
    VXSudo sudo({folder, log.sink()});
    EXPECT_EQ(row.call(sudo), present() ? row.whenPresent : row.whenAbsent) << row.name;
    EXPECT_EQ(log.messages(), present() ? row.presentLines : row.absentLines) << row.name;
    // Lines from these calls are errors without exception, even the one that goes with
    // uninstallKext answering true.
    for (const auto& line : log.lines()) EXPECT_EQ(line.level, QXLogLevel::Error) << row.name;
    // No answer comes with a change on disk: the program stays as it was, nothing is copied or made.
    EXPECT_EQ(snapshot(folder), before) << row.name;
    // Asked again after the call, so a row also fails if the call changed the presence the object
    // reports.
    EXPECT_EQ(sudo.isKextInstalled(), present()) << row.name;
  }
}

// The answers follow the program's file as it is at each call, not as it was when made.
TEST(VXSudoPresenceTest, AnswersFollowTheProgramAsItComesAndGoes) {
  const auto folder = std::filesystem::temp_directory_path() / ("vx-sudo-live-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  framework::foundation::testing::LogRecorder log;
  // One object is used to the end while the file appears and disappears beneath it, so an answer
  // remembered from an earlier call would fail here.
  VXSudo sudo({folder, log.sink()});
  EXPECT_EQ(sudo.driverPath(), folder / kVXDongleProgramName);
  EXPECT_FALSE(sudo.isKextLoaded());
  EXPECT_FALSE(sudo.loadKext());
  std::ofstream(folder / kVXDongleProgramName) << "#!/bin/sh\n";
  EXPECT_TRUE(sudo.isKextInstalled());
  EXPECT_TRUE(sudo.isKextLoaded());
  EXPECT_TRUE(sudo.loadKext());
  EXPECT_FALSE(sudo.uninstallKext());
  std::filesystem::remove(folder / kVXDongleProgramName);
  EXPECT_FALSE(sudo.isKextInstalled());
  EXPECT_TRUE(sudo.uninstallKext());
  // Three lines for the whole sequence: the load without a program, the uninstall with it, and the
  // uninstall after its removal. The status questions and the successful load write nothing.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Kext not installed, can't load",
                                                      "Error uninstalling kext: the driver comes with the application",
                                                      "Kext not installed, can't uninstall"}));
  std::filesystem::remove_all(folder);
}

// Without a folder the program is looked for beside the running program.
TEST(VXSudoPresenceTest, TheDefaultFolderIsTheRunningProgramsOwn) {
  const VXSudo sudo;
  // On Linux this link leads to the binary of the running process, here the test program, so its
  // parent is the expected folder.
  EXPECT_EQ(sudo.driverPath(), std::filesystem::read_symlink("/proc/self/exe").parent_path() / kVXDongleProgramName);
}

TEST_P(VXSudoTest, TheDongleProgramIsNeverRun) {
  // A program that would leave a mark if run.
  const auto mark = folder / "ran";
  if (present()) {
    // Replaces the script from SetUp with one that creates the mark file, which would betray a
    // run.
    std::ofstream(folder / kVXDongleProgramName, std::ios::trunc) << "#!/bin/sh\ntouch " << mark.string() << "\n";
    // The file is made executable, so a missing mark cannot be put down to a lack of permission.
    std::filesystem::permissions(folder / kVXDongleProgramName, std::filesystem::perms::owner_all);
  }
  VXSudo sudo({folder, log.sink()});
  (void)sudo.isKextLoaded();
  (void)sudo.loadKext();
  (void)sudo.installKext();
  (void)sudo.uninstallKext();
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_P(VXSudoTest, LoadClearsBothFlags) {
  VXSudo sudo({folder, log.sink()});
  // Loading answers whether the program is there, and both flags must read false after a refused
  // load as well as after a successful one.
  EXPECT_EQ(sudo.loadKext(), present());
  EXPECT_FALSE(sudo.wasKextLoadBlockedBySystem());
  EXPECT_FALSE(sudo.systemRequiresReboot());
}

TEST(VXSudoFolderTest, AFolderNamedLikeTheProgramIsNoDriver) {
  const auto folder = std::filesystem::temp_directory_path() / ("vx-sudo-dir-" + std::to_string(::getpid()));
  // Creates the test folder and, inside it, a folder with the program's name in one call. A check
  // for mere existence would take that for a driver.
  std::filesystem::create_directories(folder / kVXDongleProgramName);
  VXSudo sudo({folder, {}});
  EXPECT_FALSE(sudo.isKextInstalled());
  std::filesystem::remove_all(folder);
}

// Bool() supplies false and true, which the lambda turns into readable names, such as
// Dongle/VXSudoTest.LoadClearsBothFlags/Absent.
INSTANTIATE_TEST_SUITE_P(Dongle, VXSudoTest, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Present" : "Absent"; });

}  // namespace
}  // namespace app::vexa
