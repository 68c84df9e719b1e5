// A new user's first start, as they would make it: tessaron-drennor under an Xvfb of its own with
// openbox and xcompmgr and fresh XDG folders. The quote moves on by itself; Next is clicked through
// set-up, the posting pane (pressure off, its fix shown; the capture pane is skipped), get-app and
// the connect pane, where the application boots; "Connect by QR code" shows the code, zbarimg reads
// it and `tablet-sim run --qr` pairs with it; the approval alert stands above the window and is
// allowed; the window then shows discovery connected and the welcome window appears once, closed
// for good with its checkbox and OK. A relaunch opens discovery at 650 × 400 and no welcome. Each
// pane's screenshot is kept in the working folder and checked by size and content.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app_under_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;
using e2e::occurrences;
using e2e::read_text;
using e2e::run;
using e2e::withoutNewline;

constexpr const char* kOnboarding = "Tessaron Drennor Onboarding";
constexpr const char* kWelcome = "Tessaron Drennor Welcome";

struct Shot {
  int width = 0, height = 0, colours = 0;
  fs::path file;
};

class AppOnboarding : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    setUpWith({"xdotool", "xprop", "xwd", "convert", "identify", "compare", "openbox", "xcompmgr", "zbarimg", "Xvfb"});
    if (IsSkipped()) return;
    // A new user: no defaults at all.
    fs::remove(home_ / "app" / "config" / e2e::kDefaultsFileName);
    startWindowManager(true);
  }
  // Window `id`'s picture, kept in the working folder as app_onboarding_<name>.png.
  Shot screenshot(const std::string& id, const std::string& name) const {
    Shot shot;
    shot.file = fs::current_path() / ("app_onboarding_" + name + ".png");
    x("xwd -silent -id " + id + " | convert xwd:- " + shot.file.string());
    const std::string info = run("identify -format '%w %h %k' " + shot.file.string() + " 2>/dev/null");
    std::sscanf(info.c_str(), "%d %d %d", &shot.width, &shot.height, &shot.colours);
    return shot;
  }
  // A pane's picture once it has settled: the window's size as given, many colours, and unlike the
  // pane before it.
  Shot paneShot(const std::string& id, const std::string& name, int width, int height) {
    Shot shot;
    EXPECT_TRUE(eventually([&] {
      shot = screenshot(id, name);
      if (shot.width != width || shot.height != height || shot.colours < 16) return false;
      return previous_.empty() || run("compare -metric AE " + previous_.string() + " " + shot.file.string() + " null: 2>&1") != "0";
    }, 15s)) << name << ": " << shot.width << "x" << shot.height << ", " << shot.colours << " colours";
    previous_ = shot.file;
    return shot;
  }
  void click(const std::string& id, int x0, int y0) const {
    x("xdotool mousemove --window " + id + " " + std::to_string(x0) + " " + std::to_string(y0) + " click 1");
  }
  bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }
  bool awaitLog(const std::string& line, std::chrono::milliseconds time = 20s) const {
    return eventually([&] { return logged(line); }, time);
  }
  // Whether window `above` is higher than `below` in openbox's stacking list (bottom first).
  bool stacksAbove(const std::string& above, const std::string& below) const {
    std::istringstream list(x("xprop -root _NET_CLIENT_LIST_STACKING"));
    std::vector<unsigned long> order;
    for (std::string word; list >> word;) {
      if (word.rfind("0x", 0) == 0) order.push_back(std::stoul(word, nullptr, 16));
    }
    long at = -1, under = -1;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == std::stoul(above)) at = static_cast<long>(i);
      if (order[i] == std::stoul(below)) under = static_cast<long>(i);
    }
    return at >= 0 && under >= 0 && at > under;
  }
  std::string visible(const char* name) const {
    const std::string ids = x(std::string("xdotool search --onlyvisible --name '^") + name + "$'");
    return ids.substr(0, ids.find('\n'));
  }

  fs::path previous_;
};

// The Next button of the flow's panes, in window points.
constexpr int kNextX = 810, kNextY = 507;

TEST_F(AppOnboarding, ANewUsersFirstStartFromTheQuoteToAPairedTabletAndTheWelcome) {
  launch();
  const std::string window = awaitWindow(kOnboarding);
  ASSERT_FALSE(window.empty()) << log();
  paneShot(window, "quote", 920, 550);
  EXPECT_FALSE(logged("Server: __bootFoundationServices")) << "the set-up comes before the boot";

  // The quote moves on by itself.
  ASSERT_TRUE(awaitLog("to go to <QXSetupViewController")) << log();
  paneShot(window, "setup", 920, 550);
  click(window, kNextX, kNextY);
  // The posting pane: input posting works on Xvfb, pen pressure does not.
  ASSERT_TRUE(awaitLog("to go to <QXAccessibilityPermissionsViewController")) << log();
  paneShot(window, "posting", 920, 550);
  click(window, kNextX, kNextY);
  ASSERT_TRUE(awaitLog("to go to <QXGetAppViewController")) << log();
  EXPECT_FALSE(logged("<QXScreenPermissionsViewController")) << "capture works: its pane is skipped";
  paneShot(window, "get_app", 920, 550);
  click(window, kNextX, kNextY);
  ASSERT_TRUE(awaitLog("to go to <QXConnectViewController")) << log();
  ASSERT_TRUE(awaitLog("Server: server manager online", 60s)) << "the connect pane boots the application\n" << log();
  EXPECT_EQ(occurrences(log(), "Server: __bootFoundationServices"), 1u);
  paneShot(window, "connect", 920, 550);

  // The manual Wi-Fi button: the QR code, read back and paired with.
  click(window, 440, 515);
  ASSERT_TRUE(awaitLog("to go to <QXManualWiFiViewController")) << log();
  paneShot(window, "manual_wifi", 920, 550);
  std::string text;
  ASSERT_TRUE(eventually([&] {
    text = withoutNewline(run("zbarimg --quiet --raw " + screenshot(window, "qr").file.string() + " 2>/dev/null"));
    return !text.empty();
  }, 20s)) << "the pane's code reads back";
  ASSERT_TRUE(text.starts_with("TessaronDrennor/")) << text;
  // Watching the screen for a while, so the tablet stays while the welcome is answered.
  const auto tablet = std::make_unique<Child>(TABLET_SIM_PATH,
                                              std::vector<std::string>{"video", "--qr", text, "--seconds", "25"},
                                              tabletEnvironment("tablet"), (home_ / "tablet.log").string());
  const std::string alert = awaitWindow(".* wants to connect");
  ASSERT_FALSE(alert.empty()) << log();
  EXPECT_TRUE(eventually([&] { return stacksAbove(alert, window); }, 5s)) << "the approval alert stands above the window";
  screenshot(alert, "approval");
  key(alert, "Return");  // Allow
  ASSERT_TRUE(awaitLog("Server: hostDidConnect", 60s)) << log();

  // The display-session manager's first state, reported at boot, reaches the onboarding: with a
  // tablet connected the drawing edition offers the display product's Extend/Mirror pane.
  ASSERT_TRUE(awaitLog("Going to Vexa boarding stage")) << log();
  EXPECT_NE(log().find("Display product state: "), std::string::npos) << log();
  paneShot(window, "vexa_settings_connected", 650, 400);
  std::string welcome;
  ASSERT_TRUE(eventually([&] { return !(welcome = visible(kWelcome)).empty(); }, 20s)) << log();
  previous_.clear();
  paneShot(welcome, "welcome", 920, 550);
  click(welcome, 52, 510);  // "Do not show this again"
  click(welcome, 810, 509);  // OK
  EXPECT_TRUE(eventually([&] { return visible(kWelcome).empty(); }, 10s)) << "OK closes the welcome";
  EXPECT_EQ(tablet->wait_exit(90s), 0) << read_text(home_ / "tablet.log") << log();
  const auto defaults = read_text((home_ / "app" / "config" / e2e::kDefaultsFileName).string());
  EXPECT_NE(defaults.find("QXDidConnectFirstTimeDate_v2"), std::string::npos);
  EXPECT_NE(defaults.find("QXDontShowWelcome"), std::string::npos);
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait_exit(30s), 0) << log();

  // A relaunch: discovery at 650 × 400 at once, and no welcome when the tablet comes back.
  launch();
  ASSERT_TRUE(eventually([&] { return occurrences(log(), "Server: server manager online") == 2; }, 60s)) << log();
  const std::string again = awaitWindow(kOnboarding);
  ASSERT_FALSE(again.empty());
  previous_.clear();
  paneShot(again, "relaunch_discovery", 650, 400);
  EXPECT_EQ(occurrences(log(), "Boarding start at"), 1u) << "no set-up the second time";
  {
    Child back(TABLET_SIM_PATH, {"run", "--qr", text}, tabletEnvironment("tablet"), (home_ / "tablet-again.log").string());
    EXPECT_EQ(back.wait_exit(90s), 0) << log();
  }
  EXPECT_EQ(occurrences(log(), "Server: hostDidConnect"), 2u);
  EXPECT_TRUE(visible(kWelcome).empty());
  // Every pane, the alert, the welcome and two tablet visits painted without one Qt warning.
  EXPECT_EQ(occurrences(log(), " WARN Qt: "), 0u) << log();
}

}  // namespace
