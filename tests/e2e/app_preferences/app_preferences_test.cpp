// The preferences window as a user meets it: opened from the status window's menu, a click on its
// Wi-Fi switch is in the store once the application has quit, and opened again with Alt and
// Control held it shows the developer controls on a taller window.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app_under_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::eventually;
using e2e::read_text;
using e2e::run;

class AppPreferences : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override { setUpWith({"xdotool", "xwd", "convert", "identify", "compare", "Xvfb"}); }

  struct Shot {
    int width = 0, height = 0, colours = 0;
    std::string colourspace;
    fs::path file;
  };
  Shot screenshot(const std::string& id, const std::string& name) const {
    Shot shot;
    shot.file = home_ / (name + ".png");
    x("xwd -silent -id " + id + " | convert xwd:- " + shot.file.string());
    const std::string info = run("identify -format '%w %h %k %[colorspace]' " + shot.file.string() + " 2>/dev/null");
    char space[32] = {};
    std::sscanf(info.c_str(), "%d %d %d %31s", &shot.width, &shot.height, &shot.colours, space);
    shot.colourspace = space;
    return shot;
  }
  Shot paintedScreenshot(const std::string& id, const std::string& name) const {
    Shot shot;
    eventually([&] { return (shot = screenshot(id, name)).colours > 2; }, 10s);
    return shot;
  }

  // Clicks the status window's menu open and its first item, "Preferences…"; `held` are modifier
  // keys pressed before the menu opens and let go after the click (a menu closes on a later Alt).
  std::string openPreferences(const std::string& status, const std::string& held = "") const {
    x("timeout 10 xdotool windowraise " + status + " windowfocus --sync " + status);
    if (!held.empty()) x("xdotool keydown " + held + " sleep 0.2");
    x("xdotool mousemove --window " + status + " 30 12 click 1 sleep 0.6 mousemove_relative 0 17 sleep 0.3 click 1");
    if (!held.empty()) x("xdotool sleep 0.3 keyup " + held);
    return awaitWindow("Preferences");
  }

  fs::path storeFile() const {
    return home_ / "app" / "data" / "tessa-hq" / "TessaronDrennor" / "TessaronDrennor.Server.state_sync.json";
  }
};

TEST_F(AppPreferences, WiFiSwitchReachesTheStoreAndDeveloperModeShowsMore) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty()) << log();
  const std::string status = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(status.empty());

  const std::string preferences = openPreferences(status);
  ASSERT_FALSE(preferences.empty()) << log();
  const Shot plain = paintedScreenshot(preferences, "preferences");
  EXPECT_EQ(plain.width, 570);
  EXPECT_EQ(plain.height, 375);

  // The first switch of the connectivity tab is Wi-Fi, on by default.
  x("xdotool mousemove --window " + preferences + " 30 55 click 1");
  Shot switched;
  EXPECT_TRUE(eventually([&] {
    switched = paintedScreenshot(preferences, "wifi-off");
    return run("compare -metric AE " + plain.file.string() + " " + switched.file.string() + " null: 2>&1") != "0";
  })) << "the Wi-Fi switch changed";

  key(status, "ctrl+q");
  EXPECT_EQ(app_->wait_exit(30s), 0) << log();
  EXPECT_NE(read_text(storeFile().string()).find("\"connectivity.wifi_enabled\":false"), std::string::npos);

  // Again, with Alt and Control held as the window opens.
  launch();
  ASSERT_TRUE(eventually([&] { return e2e::occurrences(log(), "Server: server manager online") == 2; })) << log();
  ASSERT_FALSE(awaitOnboardingWindow().empty()) << log();
  const std::string again = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(again.empty());
  const std::string developer = openPreferences(again, "ctrl alt");
  ASSERT_FALSE(developer.empty()) << log();
  const Shot shown = paintedScreenshot(developer, "developer");
  EXPECT_EQ(shown.width, 570);
  EXPECT_EQ(shown.height, 500);
  // The two developer titles sit on a red layer: the picture is no longer grey alone.
  EXPECT_EQ(plain.colourspace, "Gray");
  EXPECT_NE(shown.colourspace, "Gray");
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait_exit(30s), 0);
}

}  // namespace
