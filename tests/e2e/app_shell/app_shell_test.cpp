// tessaron-drennor from launch to quit as a user meets it: an Xvfb of its own, fresh XDG folders,
// the guard on a free port. It must come online and be found on DNS-SD, show its window, ask
// before a new tablet is let in (Return allows), let an approved tablet in again without asking,
// keep out a tablet that is refused, quit from its menu with its last store write done, and show
// a known user's discovery window at every launch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app_under_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;
using e2e::occurrences;
using e2e::read_text;
using e2e::run;

class AppShell : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override { setUpWith({"xdotool", "xwd", "convert", "compare", "identify", "Xvfb"}); }

  // The window's picture: width and height, and how many colours it holds.
  struct Shot {
    int width = 0, height = 0, colours = 0;
    fs::path file;
  };
  Shot screenshot(const std::string& id, const std::string& name) const {
    Shot shot;
    shot.file = home_ / (name + ".png");
    // Raised first: with a tablet there the region's overlay covers the screen, and without a
    // compositor a window's picture is what the screen shows of it.
    x("xdotool windowraise " + id);
    x("xwd -silent -id " + id + " | convert xwd:- " + shot.file.string());
    const std::string info = run("identify -format '%w %h %k' " + shot.file.string() + " 2>/dev/null");
    std::sscanf(info.c_str(), "%d %d %d", &shot.width, &shot.height, &shot.colours);
    return shot;
  }
  // The picture once the window has been painted (more than one colour).
  Shot paintedScreenshot(const std::string& id, const std::string& name) const {
    Shot shot;
    eventually([&] { return (shot = screenshot(id, name)).colours > 1; }, 10s);
    return shot;
  }
};

TEST_F(AppShell, FromLaunchThroughPairingToQuitAndRelaunch) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  EXPECT_TRUE(eventually([&] {
    return run("timeout 10 avahi-browse -rpt _Tessaron._udp 2>/dev/null").find("=;lo;IPv4;") != std::string::npos;
  }));

  // The status window (no tray on Xvfb), then the discovery window of a user who connected before.
  const std::string status = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(status.empty());
  EXPECT_FALSE(awaitOnboardingWindow().empty());
  const Shot waiting = paintedScreenshot(status, "waiting");
  EXPECT_EQ(waiting.width, 360);
  EXPECT_EQ(waiting.height, 120);
  EXPECT_GT(waiting.colours, 2) << "the window shows its menu and status line";

  // A new tablet: the approval dialog, Return allows. A video visit stays its four seconds, so the
  // status line can be looked at while the tablet is there (a run's visit can be over in 0.2 s).
  {
    Child tablet(TABLET_SIM_PATH, {"video", "--browse", "--seconds", "4"}, tabletEnvironment("tablet-a"));
    const std::string dialog = awaitWindow(".* wants to connect");
    ASSERT_FALSE(dialog.empty()) << log();
    const Shot asked = paintedScreenshot(dialog, "approval");
    EXPECT_GE(asked.width, 420);
    EXPECT_GT(asked.colours, 2);
    key(dialog, "Return");
    Shot connected;
    EXPECT_TRUE(eventually([&] {
      connected = paintedScreenshot(status, "connected");
      return run("compare -metric AE " + waiting.file.string() + " " + connected.file.string() + " null: 2>&1") != "0";
    })) << "the status line changed";
    EXPECT_EQ(connected.width, waiting.width);
    EXPECT_EQ(tablet.wait_exit(90s), 0) << log();
  }
  EXPECT_EQ(occurrences(log(), "Showing pairing approval alert for"), 1u);
  EXPECT_NE(log().find("Server: hostDidConnect"), std::string::npos);

  // The same tablet again: let in without asking.
  {
    Child tablet(TABLET_SIM_PATH, {"run", "--browse"}, tabletEnvironment("tablet-a"));
    EXPECT_EQ(tablet.wait_exit(90s), 0) << log();
  }
  EXPECT_EQ(occurrences(log(), "Showing pairing approval alert for"), 1u);

  // Another new tablet, refused.
  {
    Child tablet(TABLET_SIM_PATH, {"run", "--browse"}, tabletEnvironment("tablet-b"));
    ASSERT_TRUE(eventually([&] { return occurrences(log(), "Showing pairing approval alert for") == 2; })) << log();
    const std::string dialog = awaitWindow(".* wants to connect");
    ASSERT_FALSE(dialog.empty());
    key(dialog, "Escape");
    EXPECT_NE(tablet.wait_exit(90s), 0);
  }

  // Quit from the menu's shortcut.
  key(status, "ctrl+q");
  EXPECT_EQ(app_->wait_exit(30s), 0) << log();
  const std::string text = log();
  const auto down = text.find("Shutting down...");
  const auto bye = text.find("Shut down. Bye!");
  ASSERT_NE(down, std::string::npos);
  ASSERT_NE(bye, std::string::npos);
  EXPECT_LT(down, bye);
  // The secret of a pairing is in no line.
  EXPECT_EQ(text.find("secret\":"), std::string::npos);
  const fs::path store = home_ / "app" / "data" / "tessa-hq" / "TessaronDrennor" / "TessaronDrennor.Server.state_sync.json";
  fs::path backup = store;
  backup.replace_extension(".bak");
  EXPECT_NE(read_text(store.string()).find("drawing.stroke_preview_color"), std::string::npos);
  EXPECT_NE(read_text(backup.string()).find("drawing.stroke_preview_color"), std::string::npos);

  // Launched again: discovery again; SIGTERM ends it as Quit does.
  launch();
  ASSERT_TRUE(eventually([&] { return occurrences(log(), "Server: server manager online") == 2; })) << log();
  EXPECT_FALSE(awaitWindow("Tessaron Drennor").empty());
  EXPECT_FALSE(awaitWindow("Tessaron Drennor Onboarding").empty());
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait_exit(30s), 0);
  EXPECT_EQ(occurrences(log(), "Shut down. Bye!"), 2u);
}

}  // namespace

namespace {

// The JSON after "KEY = " in the tablet's output.
std::optional<std::string> gotValue(e2e::Child& tablet, const std::string& key) {
  const auto line = tablet.wait_line(key + " = ", 60s);
  if (!line) return std::nullopt;
  return line->substr(line->find(" = ") + 3);
}

}  // namespace

TEST_F(AppShell, TheDesktopsKeyboardLayoutReachesTheTablet) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  {
    Child tablet(TABLET_SIM_PATH, {"run", "--browse"}, tabletEnvironment("tablet-k"));
    const std::string dialog = awaitWindow(".* wants to connect");
    ASSERT_FALSE(dialog.empty()) << log();
    key(dialog, "Return");
    ASSERT_EQ(tablet.wait_exit(90s), 0) << log();
  }
  x("setxkbmap fr");
  {
    Child tablet(TABLET_SIM_PATH, {"run", "--browse", "--get", "keyboard.keymap"}, tabletEnvironment("tablet-k"));
    const auto keymap = gotValue(tablet, "keyboard.keymap");
    ASSERT_TRUE(keymap) << log();
    EXPECT_NE(keymap->find("\"4\":\"q\""), std::string::npos) << *keymap;
    EXPECT_EQ(tablet.wait_exit(90s), 0) << log();
  }
  x("xset r rate 300 40");
  {
    Child tablet(TABLET_SIM_PATH, {"run", "--browse", "--get", "keyboard.key_repeat_delay"}, tabletEnvironment("tablet-k"));
    const auto delay = gotValue(tablet, "keyboard.key_repeat_delay");
    ASSERT_TRUE(delay) << log();
    EXPECT_NEAR(std::stod(*delay), 0.3, 1e-6);
    EXPECT_EQ(tablet.wait_exit(90s), 0) << log();
  }
}
