// tessaron-drennor from launch to quit as a user meets it: an Xvfb of its own, fresh XDG folders,
// the guard on a free port. It must come online and be found on DNS-SD, show its window, ask
// before a new tablet is let in (Return allows), let an approved tablet in again without asking,
// keep out a tablet that is refused, quit from its menu with its last store write done, and skip
// the set-up window once a tablet has connected.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/tests/free_port.h"
#include "child_process.h"
#include "shell_command.h"
#include "platform/coregraphics/tests/private_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;
using e2e::read_text;

using e2e::eventually;
using e2e::run;

using app::orivane::testing::free_port;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

class AppShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(std::getenv("SORVIK_TEST_AVAHI") ? std::getenv("SORVIK_TEST_AVAHI") : "") != "loopback") {
      GTEST_SKIP() << "needs the loopback-only avahi-daemon of scripts/with-test-services.sh";
    }
    if (run("for t in xdotool xwd convert compare identify Xvfb; do command -v $t; done | wc -l").find('6') == std::string::npos) {
      GTEST_SKIP() << "needs xdotool, xwd, ImageMagick and Xvfb";
    }
    char pattern[] = "/tmp/drennor-shell-XXXXXX";
    home_ = ::mkdtemp(pattern);
    for (const char* folder : {"config", "state", "data", "cache"}) fs::create_directories(home_ / "app" / folder);
    xvfb_ = std::make_unique<platform::coregraphics::PrivateXvfb>("1280x800x24");
    ASSERT_FALSE(xvfb_->name().empty()) << "Xvfb did not start";
    display_ = xvfb_->name();
    port_ = std::to_string(free_port());
  }
  void TearDown() override {
    app_.reset();
    xvfb_.reset();
    if (home_.empty()) return;
    // A failed run keeps its folders (the application's log among them) for a look.
    if (HasFailure()) {
      std::printf("kept %s\n", home_.c_str());
      return;
    }
    fs::remove_all(home_);
  }

  std::vector<std::string> appEnvironment() const {
    const fs::path root = home_ / "app";
    return {"DISPLAY=" + display_, "HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_STATE_HOME=" + (root / "state").string(), "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(), "TESSARON_DRENNOR_GUARD_PORT=" + port_, "NO_COLOR=1"};
  }
  std::vector<std::string> tabletEnvironment(const std::string& name) const {
    const fs::path root = home_ / name;
    return {"XDG_DATA_HOME=" + (root / "data").string(), "XDG_STATE_HOME=" + (root / "state").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string()};
  }
  // The application's whole output so far (its log goes to standard output and error).
  std::string log() const { return read_text((home_ / "app.log").string()); }
  void launch() {
    const auto logPath = (home_ / "app.log").string();
    // Through env(1): a shell would let the test's own DISPLAY win over ours.
    std::vector<std::string> args = {"-c", "log=$0; exec env \"$@\" >>\"$log\" 2>&1", logPath};
    for (const auto& entry : appEnvironment()) args.push_back(entry);
    args.push_back(APP_PATH);
    app_ = std::make_unique<Child>("/bin/sh", args, std::vector<std::string>{});
  }
  std::string x(const std::string& command) const { return run("DISPLAY=" + display_ + " " + command + " 2>/dev/null"); }
  // The first window whose whole name is `name`, or empty.
  std::string window(const std::string& name) const {
    const std::string ids = x("xdotool search --name '^" + name + "$'");
    return ids.substr(0, ids.find('\n'));
  }
  // The window's picture: width and height, and how many colours it holds.
  struct Shot {
    int width = 0, height = 0, colours = 0;
    fs::path file;
  };
  Shot screenshot(const std::string& id, const std::string& name) const {
    Shot shot;
    shot.file = home_ / (name + ".png");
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
  void key(const std::string& id, const std::string& keys) const {
    x("xdotool windowraise " + id + " windowfocus --sync " + id);
    x("xdotool key --clearmodifiers " + keys);
  }
  std::string awaitWindow(const std::string& name) const {
    std::string id;
    eventually([&] { return !(id = window(name)).empty(); });
    return id;
  }

  fs::path home_;
  std::unique_ptr<platform::coregraphics::PrivateXvfb> xvfb_;
  std::unique_ptr<Child> app_;
  std::string display_, port_;
};

TEST_F(AppShell, FromLaunchThroughPairingToQuitAndRelaunch) {
  launch();
  ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  EXPECT_TRUE(eventually([&] {
    return run("timeout 10 avahi-browse -rpt _Tessaron._udp 2>/dev/null").find("=;lo;IPv4;") != std::string::npos;
  }));

  // The status window (no tray on Xvfb), then the set-up window of a first launch.
  const std::string status = awaitWindow("Tessaron Drennor");
  ASSERT_FALSE(status.empty());
  EXPECT_FALSE(awaitWindow("Waiting for your tablet").empty());
  const Shot waiting = paintedScreenshot(status, "waiting");
  EXPECT_EQ(waiting.width, 360);
  EXPECT_EQ(waiting.height, 120);
  EXPECT_GT(waiting.colours, 2) << "the window shows its menu and status line";

  // A new tablet: the approval dialog, Return allows.
  {
    Child tablet(TABLET_SIM_PATH, {"run", "--browse"}, tabletEnvironment("tablet-a"));
    const std::string dialog = awaitWindow(".* wants to connect");
    ASSERT_FALSE(dialog.empty()) << log();
    const Shot asked = paintedScreenshot(dialog, "approval");
    EXPECT_GE(asked.width, 420);
    EXPECT_GT(asked.colours, 2);
    key(dialog, "Return");
    EXPECT_EQ(tablet.wait_exit(90s), 0) << log();
  }
  EXPECT_EQ(occurrences(log(), "Pairing approval asked for"), 1u);
  EXPECT_NE(log().find("Server: hostDidConnect"), std::string::npos);
  const Shot connected = paintedScreenshot(status, "connected");
  EXPECT_EQ(connected.width, waiting.width);
  EXPECT_NE(run("compare -metric AE " + waiting.file.string() + " " + connected.file.string() + " null: 2>&1"), "0")
      << "the status line changed";

  // The same tablet again: let in without asking.
  {
    Child tablet(TABLET_SIM_PATH, {"run", "--browse"}, tabletEnvironment("tablet-a"));
    EXPECT_EQ(tablet.wait_exit(90s), 0) << log();
  }
  EXPECT_EQ(occurrences(log(), "Pairing approval asked for"), 1u);

  // Another new tablet, refused.
  {
    Child tablet(TABLET_SIM_PATH, {"run", "--browse"}, tabletEnvironment("tablet-b"));
    ASSERT_TRUE(eventually([&] { return occurrences(log(), "Pairing approval asked for") == 2; })) << log();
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

  // Launched again: a tablet has connected before, so no set-up window; SIGTERM ends it as Quit does.
  launch();
  ASSERT_TRUE(eventually([&] { return occurrences(log(), "Server: server manager online") == 2; })) << log();
  EXPECT_FALSE(awaitWindow("Tessaron Drennor").empty());
  EXPECT_TRUE(window("Waiting for your tablet").empty());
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
