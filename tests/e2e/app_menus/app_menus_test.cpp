// The menus as a new user meets them, with "IncludeInternalDebugMenu" set in the user defaults:
// items are chosen with the keyboard from the status window's menu bar (menu 0 the application's,
// 1 the localisation menu, 2 the internal menu), and each shows its window, hands its address to
// xdg-open (a recording script on PATH) or writes its log line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_under_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::eventually;
using e2e::read_text;

class AppMenus : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    setUpWith({"xdotool", "Xvfb"});
    if (IsSkipped()) return;
    fs::create_directories(home_ / "bin");
    const auto opener = home_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> '" << (home_ / "opened.txt").string() << "'\n";
    ::chmod(opener.c_str(), 0755);
    std::ofstream(home_ / "app" / "config" / "com.tessa-hq.TessaronDrennorMac.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>IncludeInternalDebugMenu</key><true/></dict></plist>\n";
  }

  std::string opened() const { return read_text((home_ / "opened.txt").string()); }

  // Opens menu `menu` of the status window's bar and chooses its `position`th enabled item (from 1).
  // A menu opened by click has no item highlighted; one reached with Right has its first.
  void choose(int menu, int position) const {
    x("xdotool windowraise " + status_ + " windowfocus --sync " + status_);
    x("xdotool mousemove --window " + status_ + " 30 12 click 1 sleep 0.5");
    for (int i = 0; i < menu; ++i) x("xdotool key Right sleep 0.2");
    for (int i = menu > 0 ? 1 : 0; i < position; ++i) x("xdotool key Down sleep 0.1");
    x("xdotool key Return sleep 0.3");
  }
  bool logShows(const std::string& line) const {
    return eventually([&] { return log().find(line) != std::string::npos; });
  }

  std::string status_;
};

TEST_F(AppMenus, EveryItemActsAndTheFrameworkCrashEndsInTheFatalAlert) {
  launch({"PATH=" + (home_ / "bin").string() + ":" + std::getenv("PATH")});
  ASSERT_TRUE(logShows("Server: server manager online")) << log();
  status_ = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(status_.empty());

  // The application menu: Preferences, About, Feedback, Size, Statistics, Connect Manually,
  // Accessories Store, Reveal Logs, Generate Diagnostic Report, Quit.
  choose(0, 1);
  EXPECT_FALSE(awaitWindow("Preferences").empty()) << log();
  choose(0, 2);
  EXPECT_FALSE(awaitWindow("About Tessaron Drennor").empty()) << log();
  choose(0, 3);
  EXPECT_FALSE(awaitWindow("Feedback").empty()) << log();
  // Without a tablet the statistics window is not offered: only a beep.
  choose(0, 5);
  EXPECT_TRUE(window("Network Statistics").empty());
  // The QR-code window has the program's own name, beside the status window; it stays above the
  // others, so it is taken off the screen before the next menu is opened.
  choose(0, 6);
  std::vector<std::string> qrWindows;
  EXPECT_TRUE(eventually([&] {
    std::istringstream ids(x("xdotool search --onlyvisible --name '^Tessaron Drennor$'"));
    qrWindows.clear();
    for (std::string id; ids >> id;)
      if (id != status_) qrWindows.push_back(id);
    return !qrWindows.empty();
  })) << "a second window named Tessaron Drennor";
  for (const auto& id : qrWindows) x("xdotool windowunmap --sync " + id);
  // The shop opens through the desktop's own handler (none here), which its line reports.
  choose(0, 7);
  EXPECT_TRUE(logShows("Store URL (https://")) << log();
  choose(0, 8);
  EXPECT_TRUE(eventually([&] { return opened().find("file://" + (home_ / "app" / "state").string()) != std::string::npos; }))
      << opened();
  choose(0, 9);
  ASSERT_TRUE(logShows("Successfully generated report to ")) << log();
  const std::string text = log();
  const auto at = text.find("Successfully generated report to ") + 33;
  const fs::path report = text.substr(at, text.find('\n', at) - at);
  EXPECT_TRUE(fs::is_regular_file(report)) << report;
  EXPECT_TRUE(eventually([&] { return opened().find("file://" + report.parent_path().string()) != std::string::npos; }));

  // The localisation menu: the one language, Load, Reload, Double Length, Placeholder Mode, then
  // Toggle Fast Animations, the one change without a relaunch.
  choose(1, 6);
  // The internal menu: the two build lines, then its actions.
  choose(2, 5);  // Version, Optimization, Analytics, Debug Cursor, Reload Codec Config
  EXPECT_TRUE(logShows("] stop")) << log();
  choose(2, 7);  // … Mac crash, Client crash
  EXPECT_TRUE(logShows("Cannot send events, channel is disconnected")) << log();
  choose(2, 9);  // … Framework crash, Stress Dog
  EXPECT_TRUE(logShows("stressDogAction"));
  EXPECT_FALSE(awaitWindow("Stress Dog").empty());

  choose(2, 8);  // Framework crash
  const std::string alert = awaitWindow("Fatal error in sorvik");
  ASSERT_FALSE(alert.empty()) << log();
  key(alert, "Return");
  EXPECT_EQ(app_->wait_exit(30s), 0) << log();
  EXPECT_NE(log().find("Shut down. Bye!"), std::string::npos);
  const auto defaults = read_text((home_ / "app" / "config" / "com.tessa-hq.TessaronDrennorMac.plist").string());
  EXPECT_NE(defaults.find("QXFastAnimations"), std::string::npos);
}

}  // namespace
