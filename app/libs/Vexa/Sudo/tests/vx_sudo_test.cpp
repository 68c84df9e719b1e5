#include "app/libs/Vexa/Sudo/vx_sudo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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
    if (present()) std::ofstream(folder / kVXDongleProgramName) << "#!/bin/sh\nexit 1\n";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  bool present() const { return GetParam(); }

  std::filesystem::path folder;
  framework::foundation::testing::LogRecorder log;
};

struct Row {
  const char* name;
  std::function<bool(VXSudo&)> call;
  bool whenAbsent;
  std::vector<std::string> absentLines;
  bool whenPresent;
  std::vector<std::string> presentLines;
};

TEST_P(VXSudoTest, EveryAnswerAndErrorLine) {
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
      {"copyFileAtPath", [](VXSudo& s) { return s.copyFileAtPath("/a", "/b"); }, false,
       {"file copy failed err: /a => /b the driver comes with the application"}, false,
       {"file copy failed err: /a => /b the driver comes with the application"}},
      {"makeDirAtPath", [](VXSudo& s) { return s.makeDirAtPath("/c"); }, false,
       {"mkdir failed err: /c the driver comes with the application"}, false,
       {"mkdir failed err: /c the driver comes with the application"}},
  };
  for (const auto& row : rows) {
    log.clear();
    VXSudo sudo({folder, log.sink()});
    EXPECT_EQ(row.call(sudo), present() ? row.whenPresent : row.whenAbsent) << row.name;
    EXPECT_EQ(log.messages(), present() ? row.presentLines : row.absentLines) << row.name;
    for (const auto& line : log.lines()) EXPECT_EQ(line.level, QXLogLevel::Error) << row.name;
  }
}

TEST_P(VXSudoTest, TheDongleProgramIsNeverRun) {
  // A program that would leave a mark if run.
  const auto mark = folder / "ran";
  if (present()) {
    std::ofstream(folder / kVXDongleProgramName, std::ios::trunc) << "#!/bin/sh\ntouch " << mark.string() << "\n";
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
  EXPECT_EQ(sudo.loadKext(), present());
  EXPECT_FALSE(sudo.wasKextLoadBlockedBySystem());
  EXPECT_FALSE(sudo.systemRequiresReboot());
}

TEST(VXSudoFolderTest, AFolderNamedLikeTheProgramIsNoDriver) {
  const auto folder = std::filesystem::temp_directory_path() / ("vx-sudo-dir-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / kVXDongleProgramName);
  VXSudo sudo({folder, {}});
  EXPECT_FALSE(sudo.isKextInstalled());
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Dongle, VXSudoTest, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Present" : "Absent"; });

}  // namespace
}  // namespace app::vexa
