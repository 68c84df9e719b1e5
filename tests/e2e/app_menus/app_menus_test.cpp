// The menus as a new user meets them, with "IncludeInternalDebugMenu" set in the user defaults:
// items of the status window's menu bar (menu 0 the application's, 1 the localisation menu, 2 the
// internal menu) are chosen through the program's menu hook, which opens the real menus and
// chooses as Return would, answering once the item's action has returned; each shows its window,
// hands its address to xdg-open (a recording script on PATH), writes its log line, stores its
// user default or ticks itself. The
// localisation items that relaunch the program follow one another across the relaunches, and the
// Mac crash, which ends the program, has a launch of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_under_xvfb.h"
#include "menu_hook.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::eventually;
using e2e::occurrences;
using e2e::read_text;

class AppMenus : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    setUpWith({"xdotool", "Xvfb"});
    if (IsSkipped()) return;
    hook_ = std::make_unique<e2e::MenuHook>(home_ / "runtime");
    fs::create_directories(home_ / "bin");
    const auto opener = home_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> '" << (home_ / "opened.txt").string() << "'\n";
    ::chmod(opener.c_str(), 0755);
    e2e::storeKnownUser(home_ / "app" / "config", "<key>IncludeInternalDebugMenu</key><true/>");
  }

  std::string opened() const { return read_text((home_ / "opened.txt").string()); }
  // The opener on PATH, and no desktop entries: the machine's own URL handlers (a browser that
  // update-desktop-database registered) never start.
  std::vector<std::string> ownDesktop() const {
    return {"PATH=" + (home_ / "bin").string() + ":" + std::getenv("PATH"),
            "XDG_DATA_DIRS=" + (home_ / "share").string()};
  }

  // The path of menu `menu` of the status window's bar (from 0), its `position`th enabled item
  // (from 1) and, with `subposition`, that item's submenu's one, for the program's menu hook.
  static std::string itemPath(int menu, int position, int subposition = 0) {
    std::string path = "#" + std::to_string(menu + 1) + " > #" + std::to_string(position);
    if (subposition > 0) path += " > #" + std::to_string(subposition);
    return path;
  }
  // Chooses the item in the program, as Return on it would, and returns once its action has.
  void choose(int menu, int position, int subposition = 0) const {
    EXPECT_EQ(hook_->trigger(itemPath(menu, position, subposition)), "done")
        << "menu " << menu << " item " << position << "/" << subposition << "; the menus:\n" << hook_->listing();
  }
  // Chooses an item whose action does not return while the test waits: it opens a modal window,
  // relaunches or ends the program.
  void start(int menu, int position) const {
    EXPECT_EQ(hook_->trigger(itemPath(menu, position), false), "triggering")
        << "menu " << menu << " item " << position << "; the menus:\n" << hook_->listing();
  }
  // Chooses the item and waits for `done`, its effect.
  ::testing::AssertionResult chooseUntil(int menu, int position, const std::function<bool()>& done) const {
    choose(menu, position);
    if (eventually(done, 20s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "menu " << menu << " item " << position << " did not act; visible windows:\n"
                                         << x("sh -c 'for w in $(xdotool search --onlyvisible --name .); do echo $w $(xdotool getwindowname $w); done'")
                                         << "\nfocused: " << x("xdotool getwindowfocus getwindowname");
  }
  std::function<bool()> windowShown(const std::string& name) const {
    return [this, name] { return !window(name).empty(); };
  }
  std::function<bool()> logged(const std::string& line) const {
    return [this, line] { return log().find(line) != std::string::npos; };
  }
  // The desktop's handler (the test's opener) was asked to open `url`.
  std::function<bool()> openedUrl(const std::string& url) const {
    return [this, url] { return opened().find(url) != std::string::npos; };
  }
  // The screen with the menu open (and the submenu of its item `submenuAt`, unless 0), for the
  // ticks of the checkable items, which write nothing; taken once the X server holds the menus.
  fs::path menuShot(int menu, int submenuAt, const std::string& name) const {
    std::string path = "#" + std::to_string(menu + 1);
    if (submenuAt > 0) path += " > #" + std::to_string(submenuAt);
    EXPECT_EQ(hook_->answer("show " + path), "shown") << path;
    const fs::path file = home_ / (name + ".png");
    x("import -window root " + file.string());
    EXPECT_EQ(hook_->answer("hide"), "hidden");
    return file;
  }
  // The tick of the one item whose path ends in `pathEnd`: "1", "0", or "-" when it does not tick.
  std::string ticked(const std::string& pathEnd) const {
    std::string found = "no such item";
    for (const auto& line : hook_->list()) {
      const auto tab = line.find('\t');
      if (tab < pathEnd.size() || line.compare(tab - pathEnd.size(), pathEnd.size(), pathEnd) != 0) continue;
      found = line.substr(line.rfind('\t') + 1);
    }
    return found;
  }
  void launchWithHook(std::vector<std::string> environment = {}) {
    for (auto& entry : hook_->environment()) environment.push_back(std::move(entry));
    launch(environment);
  }
  bool differ(const fs::path& a, const fs::path& b) const {
    return x("compare -metric AE " + a.string() + " " + b.string() + " null: 2>&1; true") != "0";
  }
  // Waits for the program to have been relaunched `launches` times in all and for the new status
  // window, which it then uses. Counted by the banner every start writes: a new user's start (after
  // the resets) comes online only once the onboarding reaches its connect pane.
  ::testing::AssertionResult relaunched(std::size_t launches) {
    if (!eventually([&] { return occurrences(log(), " Tessaron Drennor Version: ") == launches; }, 60s)) {
      return ::testing::AssertionFailure() << "no launch " << launches;
    }
    // The X server hands the new program the old one's window numbers again: the status window
    // is told apart by its process.
    const pid_t before = relaunchedPid_ > 0 ? relaunchedPid_ : app_->pid();
    if (!eventually([&] {
          const std::string ids = x("xdotool search --name '^Tessaron Drennor$'");
          std::istringstream in(ids);
          std::vector<std::string> found;
          for (std::string id; in >> id;) found.push_back(id);
          if (found.size() != 1) return false;
          const std::string pid = x("xdotool getwindowpid " + found[0]);
          if (pid.empty() || std::stoi(pid) == before) return false;
          status_ = found[0];
          relaunchedPid_ = std::stoi(pid);
          return true;
        })) {
      return ::testing::AssertionFailure() << "no new status window at launch " << launches;
    }
    if (awaitOnboardingWindow().empty()) return ::testing::AssertionFailure() << "no discovery window at launch " << launches;
    if (!eventually([&] { return hook_->answer("pid", 1s) == std::to_string(relaunchedPid_); })) {
      return ::testing::AssertionFailure() << "the menu hook of launch " << launches << " does not answer";
    }
    return ::testing::AssertionSuccess();
  }
  void TearDown() override {
    // A relaunched program is nobody's child here; it is ended as Quit would.
    if (relaunchedPid_ > 0) ::kill(relaunchedPid_, SIGTERM);
    e2e::AppUnderXvfb::TearDown();
  }
  // The distinct source lines of the menu's empty Info lines (the size actions').
  std::set<std::string> emptyMenuLines() const {
    static const std::regex line(R"(app_menu\.cpp:(\d+): \n)");
    const std::string text = log();
    std::set<std::string> numbers;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) numbers.insert((*it)[1]);
    return numbers;
  }
  bool logShows(const std::string& line) const { return eventually(logged(line)); }

  std::string status_;
  pid_t relaunchedPid_ = 0;
  std::unique_ptr<e2e::MenuHook> hook_;
};

TEST_F(AppMenus, EveryItemActsAndTheFrameworkCrashEndsInTheFatalAlert) {
  launchWithHook(ownDesktop());
  ASSERT_TRUE(logShows("Server: server manager online")) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty()) << log();
  status_ = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(status_.empty());

  // The application menu: Preferences, About, Feedback, Size, Statistics, Connect Manually,
  // Accessories Store, Reveal Logs, Generate Diagnostic Report, Quit.
  EXPECT_TRUE(chooseUntil(0, 1, windowShown("Preferences"))) << log();
  EXPECT_TRUE(chooseUntil(0, 2, windowShown("About Tessaron Drennor"))) << log();
  EXPECT_TRUE(chooseUntil(0, 3, windowShown("Feedback"))) << log();
  // Without a tablet the three size items only beep, which X keeps to itself; each action's own
  // empty line is what shows it ran.
  const auto sizeLinesBefore = emptyMenuLines();
  for (int item : {1, 2, 3}) choose(0, 4, item);
  EXPECT_TRUE(eventually([&] { return emptyMenuLines().size() == sizeLinesBefore.size() + 3; })) << log();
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
  for (const auto& id : qrWindows) x("timeout 10 xdotool windowunmap --sync " + id);
  // The shop opens through the desktop's own handler (none here), which its line reports.
  EXPECT_TRUE(chooseUntil(0, 7, logged("Store URL (https://"))) << log();
  EXPECT_TRUE(chooseUntil(0, 8, openedUrl("file://" + (home_ / "app" / "state").string()))) << opened();
  ASSERT_TRUE(chooseUntil(0, 9, logged("Successfully generated report to "))) << log();
  const std::string text = log();
  const auto at = text.find("Successfully generated report to ") + 33;
  const fs::path report = text.substr(at, text.find('\n', at) - at);
  EXPECT_TRUE(fs::is_regular_file(report)) << report;
  EXPECT_TRUE(eventually(openedUrl("file://" + report.parent_path().string())));

  // The localisation menu: the one language, Load, Reload, Double Length, Placeholder Mode, then
  // Toggle Fast Animations, the one change without a relaunch.
  choose(1, 6);
  // The internal menu: the two build lines, then its actions. The analytics switches tick one of
  // each pair and store their user defaults; Debug Cursor Position ticks itself.
  fs::path shown = menuShot(2, 3, "analytics-0");
  int shot = 0;
  const std::vector<std::pair<int, std::string>> analytics{
      {2, "Analytics OFF"}, {1, "Analytics ON"}, {3, "Debug Mode ON"}, {4, "Debug Mode OFF"}};
  for (const auto& [item, title] : analytics) {
    choose(2, 3, item);
    const fs::path now = menuShot(2, 3, "analytics-" + std::to_string(++shot));
    EXPECT_TRUE(differ(shown, now)) << "analytics item " << item;
    EXPECT_EQ(ticked(" > Analytics > " + title), "1") << hook_->listing();
    shown = now;
  }
  const fs::path cursorOff = menuShot(2, 0, "cursor-off");
  EXPECT_EQ(ticked(" > Debug Cursor Position"), "0") << hook_->listing();
  choose(2, 4);
  EXPECT_TRUE(differ(cursorOff, menuShot(2, 0, "cursor-on"))) << "Debug Cursor Position ticked";
  EXPECT_EQ(ticked(" > Debug Cursor Position"), "1") << hook_->listing();
  // Version, Optimization, Analytics, Debug Cursor, Reload Codec Config
  EXPECT_TRUE(chooseUntil(2, 5, logged("] stop"))) << log();
  // … Mac crash, Client crash
  EXPECT_TRUE(chooseUntil(2, 7, logged("Cannot send events, channel is disconnected"))) << log();
  // … Framework crash, Stress Dog
  EXPECT_TRUE(chooseUntil(2, 9, logged("stressDogAction")));
  EXPECT_FALSE(awaitWindow("Stress Dog").empty());

  start(2, 8);  // Framework crash
  const std::string alert = awaitWindow("Fatal error in sorvik");
  ASSERT_FALSE(alert.empty()) << log();
  key(alert, "Return");
  EXPECT_EQ(app_->wait_exit(30s), 0) << log();
  EXPECT_NE(log().find("Shut down. Bye!"), std::string::npos);
  const auto defaults = read_text((home_ / "app" / "config" / "com.tessa-hq.TessaronDrennorMac.plist").string());
  EXPECT_NE(defaults.find("QXFastAnimations"), std::string::npos);
  EXPECT_NE(defaults.find("QXAnalyticsDisabled"), std::string::npos);
  EXPECT_NE(defaults.find("QXAnalyticsDebugMode"), std::string::npos);
}

// With a tablet connected (tablet-sim's video at 1024 × 768 on this 1280 × 800 screen) each Size
// item gives its region, as the tablet reads it back from the state: 100 % in the middle, half of
// that about the same centre, the whole screen at 4 : 3, and Full Screen again the region before;
// each change brings the tablet exactly one new handshake.
TEST_F(AppMenus, TheSizeItemsWithATabletConnectedGiveTheirRegions) {
  launchWithHook();
  ASSERT_TRUE(logShows("Server: server manager online")) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty()) << log();
  status_ = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(status_.empty());
  // One visit per item: the tablet stays while the item is chosen and prints the region it ends on.
  // `changes`: the item moves the region (100 % may give the default region again).
  // With `picture`, the tablet's last picture is written there and the screen shot beside it.
  const auto regionAfter = [&](int item, bool first, bool changes = true, const std::string& picture = "") {
    std::vector<std::string> arguments{"video", "--browse", "--size", "1024x768", "--seconds", "8",
                                       "--get", "orivane.selected_frame"};
    if (!picture.empty()) {
      arguments.push_back("--out");
      arguments.push_back((home_ / picture).string());
    }
    e2e::Child tablet(TABLET_SIM_PATH, arguments, tabletEnvironment("tablet"), (home_ / "tablet.log").string());
    if (first) {
      const std::string dialog = awaitWindow(".* wants to connect");
      if (!dialog.empty()) key(dialog, "Return");
    }
    if (!tablet.wait_line("started", 60s)) return std::string("no video: ") + log();
    if (!tablet.wait_line("handshake: ", 30s)) return std::string("no handshake: ") + log();
    std::this_thread::sleep_for(1s);
    const std::size_t before = tablet.count_lines("handshake: ", 0ms);
    choose(0, 4, item);
    if (!picture.empty()) {
      std::this_thread::sleep_for(3s);
      x("xwd -root -silent -out " + (home_ / "root.xwd").string());
    }
    if (tablet.wait_exit(60s) != 0) return std::string("the tablet failed");
    // One selection change, one restart of the encoder: one new handshake.
    const std::size_t handshakes = tablet.count_lines("handshake: ", 0ms) - before;
    if (changes && handshakes != 1) return std::to_string(handshakes) + " new handshakes after size item " + std::to_string(item);
    const auto line = tablet.wait_line("orivane.selected_frame = ", 1s);
    return line ? line->substr(std::string("orivane.selected_frame = ").size()) : std::string("no region");
  };
  EXPECT_EQ(regionAfter(1, true, false), R"({"height":768.0,"width":1024.0,"x":128.0,"y":16.0})") << log();
  EXPECT_EQ(regionAfter(2, false), R"({"height":384.0,"width":512.0,"x":384.0,"y":208.0})") << log();
  EXPECT_EQ(regionAfter(3, false, true, "fullscreen.png"), R"({"height":960.0,"width":1280.0,"x":0.0,"y":-80.0})") << log();
  // The tablet's picture is the whole screen (the capture takes the 4 : 3 region's part on the
  // screen, all of it, to the picture's size).
  if (!x("command -v compare").empty()) {
    const std::string picture = (home_ / "fullscreen.png").string(), root = (home_ / "root.png").string();
    x("convert " + (home_ / "root.xwd").string() + " -resize 1024x768! " + root);
    const double psnr = std::atof(x("sh -c 'compare -metric PSNR " + picture + " " + root + " null: 2>&1'").c_str());
    EXPECT_GE(psnr, 30) << "PSNR of the full-screen picture against xwd -root: " << psnr;
    std::printf("full screen: PSNR %.1f dB against xwd -root\n", psnr);
  }
  EXPECT_EQ(regionAfter(3, false), R"({"height":384.0,"width":512.0,"x":384.0,"y":208.0})") << log();
}

// The localisation menu: the one language, Load, Reload, Double Length, Placeholder Mode, Toggle
// Fast Animations, Reset Localization, Reset to State Zero, Reset All User Defaults. Each but the
// animations relaunches the program (a cancelled load excepted), which comes back with the same
// environment and output.
TEST_F(AppMenus, TheLocalisationItemsRelaunchTheProgram) {
  launchWithHook(ownDesktop());
  ASSERT_TRUE(logShows("Server: server manager online")) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty()) << log();
  status_ = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(status_.empty());
  const auto defaults = [&] { return read_text((home_ / "app" / "config" / "com.tessa-hq.TessaronDrennorMac.plist").string()); };

  // A cancelled load changes nothing.
  start(1, 2);
  std::string panel = awaitWindow("Choose a strings file");
  ASSERT_FALSE(panel.empty()) << log();
  key(panel, "Escape");
  EXPECT_TRUE(logShows("openPanel runModal: 0 (null)")) << log();
  EXPECT_TRUE(logShows("path: (null)"));

  start(1, 1);
  EXPECT_TRUE(logShows("item: en")) << log();
  EXPECT_EQ(app_->wait_exit(30s), 0) << log();
  ASSERT_TRUE(relaunched(2)) << log();
  EXPECT_NE(defaults().find("QXL10nDevStringsPath"), std::string::npos);

  // A strings file of the user's own is loaded and becomes the texts of the next launch.
  const fs::path chosen = home_ / "chosen.strings";
  fs::copy_file(fs::path(L10N_RESOURCES) / "en.lproj" / "Localizable.strings", chosen);
  start(1, 2);
  panel = awaitWindow("Choose a strings file");
  ASSERT_FALSE(panel.empty()) << log();
  x("timeout 10 xdotool windowfocus --sync " + panel + " type --delay 20 '" + chosen.string() + "'");
  key(panel, "Return");
  EXPECT_TRUE(logShows("openPanel runModal: 1 file://" + chosen.string())) << log();
  EXPECT_TRUE(logShows("path: " + chosen.string()));
  ASSERT_TRUE(relaunched(3)) << log();
  EXPECT_TRUE(logShows("activeL10nFile: file://" + chosen.string())) << log();

  start(1, 3);  // Reload Strings File and Relaunch
  ASSERT_TRUE(relaunched(4)) << log();
  EXPECT_EQ(occurrences(log(), "activeL10nFile: file://" + chosen.string()), 2u);

  start(1, 4);  // Double Length
  ASSERT_TRUE(relaunched(5)) << log();
  EXPECT_EQ(occurrences(log(), "l10n Double Length Enabled"), 1u) << log();
  start(1, 5);  // Placeholder Mode (Xxx)
  ASSERT_TRUE(relaunched(6)) << log();
  EXPECT_EQ(occurrences(log(), "l10n Double Length Enabled"), 2u);
  EXPECT_EQ(occurrences(log(), "l10n Xxx Enabled"), 1u) << log();
  const auto chosenLaunches = occurrences(log(), "activeL10nFile: file://" + chosen.string());

  start(1, 7);  // Reset Localization: the development file and both modes are gone
  EXPECT_TRUE(logShows("-[QXL10nMenuController macResetL10n:]")) << log();
  ASSERT_TRUE(relaunched(7)) << log();
  EXPECT_EQ(occurrences(log(), "l10n Double Length Enabled"), 2u);
  EXPECT_EQ(occurrences(log(), "l10n Xxx Enabled"), 1u);
  EXPECT_EQ(occurrences(log(), "activeL10nFile: file://" + chosen.string()), chosenLaunches);

  // Reset to State Zero: the first-connection date goes too, so the program starts as a new
  // user's, on the quote.
  const std::string quote = "Boarding start at <QXQuoteViewController";
  EXPECT_EQ(occurrences(log(), quote), 0u);
  start(1, 8);
  EXPECT_TRUE(logShows("-[QXL10nMenuController macResetZeroState:]")) << log();
  ASSERT_TRUE(relaunched(8)) << log();
  EXPECT_TRUE(eventually([&] { return occurrences(log(), quote) == 1; })) << log();

  // Reset All User Defaults keeps only the localisation menu's own switch.
  ASSERT_NE(defaults().find("IncludeInternalDebugMenu"), std::string::npos);
  start(1, 9);
  EXPECT_TRUE(logShows("-[QXL10nMenuController macResetAllMemory:]")) << log();
  ASSERT_TRUE(relaunched(9)) << log();
  EXPECT_EQ(defaults().find("IncludeInternalDebugMenu"), std::string::npos);
  EXPECT_NE(defaults().find("IncludeL10n"), std::string::npos);

  key(status_, "ctrl+q");
  EXPECT_TRUE(eventually([&] { return occurrences(log(), "Shut down. Bye!") == 9; }, 30s)) << log();
  relaunchedPid_ = 0;
}

// The Mac crash aborts the program, with no reporter and no shutdown.
TEST_F(AppMenus, TheMacCrashAborts) {
  launchWithHook();
  ASSERT_TRUE(logShows("Server: server manager online")) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty()) << log();
  status_ = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(status_.empty());
  start(2, 6);
  EXPECT_EQ(app_->wait_exit(30s), 128 + SIGABRT) << log();
  EXPECT_EQ(log().find("Shutting down..."), std::string::npos);
}

}  // namespace
