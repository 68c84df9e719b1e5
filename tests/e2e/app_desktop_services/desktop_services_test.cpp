// What the tablet gets from the desktop, tried as a new user would: tessaron-drennor under an Xvfb
// of its own with openbox and fresh XDG folders holding a few test desktop entries (a file
// manager whose command leaves a marker, an application whose window runs, one that no list
// holds). tablet-sim, approved once, fetches the icon of a text file as a PNG, reads the
// application list and asks for launches. The whole run sits in a network namespace of its own.
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/tests/free_port.h"
#include "app_onboarding/known_user.h"
#include "child_process.h"
#include "shell_command.h"
#include "platform/coregraphics/tests/private_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;
using e2e::read_text;

using e2e::eventually;

void writeEntry(const fs::path& file, const std::string& name, const std::string& exec, const std::string& extra = {}) {
  std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n" << extra;
}

class DesktopServices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (e2e::run("for t in Xvfb openbox xdotool xprop xlogo identify; do command -v $t; done | wc -l").find('6') ==
        std::string::npos) {
      GTEST_SKIP() << "needs Xvfb, openbox, xdotool, xprop, xlogo and ImageMagick";
    }
    // The server's ports are fixed: a network of its own (loopback only) keeps this run from meeting
    // a server that another test run started. Without the right to make one, the shared one serves.
    if (::unshare(CLONE_NEWNET) == 0) {
      ASSERT_EQ(std::system("ip link set lo up"), 0);
    }
    char pattern[] = "/tmp/drennor-desktop-XXXXXX";
    home_ = ::mkdtemp(pattern);
    for (const char* folder : {"config", "state", "data/applications", "cache"}) fs::create_directories(home_ / "app" / folder);
    const fs::path entries = home_ / "app" / "data" / "applications";
    writeEntry(entries / "testfiles.desktop", "Test Files", "touch " + (home_ / "files-launched").string(),
               "Icon=folder\nMimeType=inode/directory;\n");
    writeEntry(entries / "testlogo.desktop", "Test Logo", "xlogo", "StartupWMClass=XLogo\n");
    writeEntry(entries / "unlisted.desktop", "Unlisted", "touch " + (home_ / "unlisted-launched").string());
    std::ofstream(home_ / "app" / "config" / "mimeapps.list") << "[Default Applications]\ninode/directory=testfiles.desktop\n";
    std::ofstream(home_ / "notes.txt") << "a text file\n";

    xvfb_ = std::make_unique<platform::coregraphics::PrivateXvfb>("1280x800x24");
    ASSERT_FALSE(xvfb_->name().empty()) << "Xvfb did not start";
    display_ = xvfb_->name();
    windowManager_ = std::make_unique<Child>("/usr/bin/env", std::vector<std::string>{"DISPLAY=" + display_, "openbox"},
                                             std::vector<std::string>{});
    const std::string port = std::to_string(app::orivane::testing::free_port());
    const fs::path root = home_ / "app";
    e2e::storeKnownUser(root / "config");
    std::vector<std::string> args = {"-c", "log=$0; exec env \"$@\" >>\"$log\" 2>&1", (home_ / "app.log").string(),
                                     "DISPLAY=" + display_, "HOME=" + root.string(),
                                     "XDG_CONFIG_HOME=" + (root / "config").string(),
                                     "XDG_STATE_HOME=" + (root / "state").string(),
                                     "XDG_DATA_HOME=" + (root / "data").string(),
                                     "XDG_CACHE_HOME=" + (root / "cache").string(),
                                     "TESSARON_DRENNOR_GUARD_PORT=" + port, "NO_COLOR=1", APP_PATH};
    app_ = std::make_unique<Child>("/bin/sh", args, std::vector<std::string>{});
    ASSERT_TRUE(eventually([&] { return log().find("Server: server manager online") != std::string::npos; })) << log();
  }
  void TearDown() override {
    if (app_) app_->signal(SIGTERM);
    if (app_) app_->wait_exit(30s);
    logo_.reset();
    windowManager_.reset();
    xvfb_.reset();
    if (home_.empty()) return;
    if (HasFailure()) {
      std::printf("kept %s\n", home_.c_str());
      return;
    }
    fs::remove_all(home_);
  }

  std::string log() const { return read_text((home_ / "app.log").string()); }
  std::string x(const std::string& command) const { return e2e::run("DISPLAY=" + display_ + " " + command + " 2>/dev/null"); }
  std::unique_ptr<Child> tablet(std::vector<std::string> args) const {
    args.insert(args.begin(), {"run", "127.0.0.1"});
    const fs::path root = home_ / "tablet";
    return std::make_unique<Child>(TABLET_SIM_PATH, args,
                                   std::vector<std::string>{"XDG_DATA_HOME=" + (root / "data").string(),
                                                            "XDG_STATE_HOME=" + (root / "state").string(),
                                                            "XDG_CONFIG_HOME=" + (root / "config").string()});
  }
  // The first run asks the user; Return allows.
  void approveTheTablet() const {
    std::string dialog;
    ASSERT_TRUE(eventually([&] {
      dialog = x("xdotool search --name '^.* wants to connect$'");
      return !dialog.empty();
    })) << log();
    dialog = dialog.substr(0, dialog.find('\n'));
    x("timeout 10 xdotool windowraise " + dialog + " windowfocus --sync " + dialog);
    x("xdotool key --clearmodifiers Return");
  }
  std::optional<std::string> value(Child& run, const std::string& key) const {
    const auto line = run.wait_line(key + " = ", 60s);
    if (!line) return std::nullopt;
    return line->substr(line->find(" = ") + 3);
  }
  // A running window of the test application, with the process id a window manager reads, once
  // the window manager lists it among its clients (where the application looks).
  void startLogo() {
    logo_ = std::make_unique<Child>("/usr/bin/env", std::vector<std::string>{"DISPLAY=" + display_, "xlogo"},
                                    std::vector<std::string>{});
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = x("xdotool search --class XLogo")).empty(); }));
    id = id.substr(0, id.find('\n'));
    x("xprop -id " + id + " -f _NET_WM_PID 32c -set _NET_WM_PID " + std::to_string(logo_->pid()));
    ASSERT_TRUE(eventually([&] { return managed(std::stoul(id)); })) << x("xprop -root _NET_CLIENT_LIST");
  }
  bool managed(unsigned long window) const {
    std::string list = x("xprop -root _NET_CLIENT_LIST");
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream words(list);
    for (std::string word; words >> word;) {
      if (word.starts_with("0x") && std::stoul(word, nullptr, 16) == window) return true;
    }
    return false;
  }
  // The application list as the first value a new visit gets.
  std::optional<std::string> listedOnAVisit() const {
    auto run = tablet({"--get", "workspace.recent_apps.recent_app_repository"});
    const auto listed = value(*run, "workspace.recent_apps.recent_app_repository");
    EXPECT_EQ(run->wait_exit(60s), 0);
    return listed;
  }
  std::string launchRequest(int id, const fs::path& path) const {
    return "workspace.recent_apps.launch_app_request={\"path\":\"" + path.string() + "\",\"requestIdentifier\":" +
           std::to_string(id) + ",\"windowsInfo\":null}";
  }

  fs::path home_;
  std::unique_ptr<platform::coregraphics::PrivateXvfb> xvfb_;
  std::unique_ptr<Child> windowManager_, app_, logo_;
  std::string display_;
};

TEST_F(DesktopServices, IconsTheApplicationListAndLaunches) {
  const fs::path png = home_ / "notes-icon.png";
  {
    auto first = tablet({"--icon", (home_ / "notes.txt").string(), "--icon-out", png.string()});
    approveTheTablet();
    ASSERT_TRUE(first->wait_line("icon: ", 60s)) << log();
    EXPECT_EQ(first->wait_exit(60s), 0) << log();
  }
  EXPECT_EQ(e2e::run("identify -format '%m %w %h' " + png.string() + " 2>/dev/null"), "PNG 128 128");
  EXPECT_NE(e2e::run("identify -format '%k' " + png.string() + " 2>/dev/null"), "1") << "an icon, not a blank";

  startLogo();
  const fs::path entries = home_ / "app" / "data" / "applications";
  {
    const std::string logoPid = "\"pid\":" + std::to_string(logo_->pid());
    // A visit first gets the list the server last published, here the one of the visit before
    // xlogo started; the server reads the running windows again as a tablet connects, so the next
    // visit has them.
    constexpr int kVisits = 3;
    std::optional<std::string> listed;
    for (int visit = 1; visit <= kVisits; ++visit) {
      listed = listedOnAVisit();
      ASSERT_TRUE(listed) << log();
      if (listed->find(logoPid) != std::string::npos) break;
    }
    const auto files = listed->find("\"path\":\"" + (entries / "testfiles.desktop").string() + "\"");
    const auto logo = listed->find("\"path\":\"" + (entries / "testlogo.desktop").string() + "\"");
    EXPECT_NE(files, std::string::npos) << *listed;
    EXPECT_NE(logo, std::string::npos) << *listed;
    EXPECT_LT(files, logo) << "the file manager first";
    EXPECT_NE(listed->find(logoPid), std::string::npos) << "no visit of " << kVisits << " listed xlogo's process: " << *listed;
    EXPECT_EQ(listed->find("unlisted.desktop"), std::string::npos);
  }
  {
    auto run = tablet({"--set", launchRequest(1, entries / "testfiles.desktop")});
    EXPECT_EQ(run->wait_exit(60s), 0);
  }
  EXPECT_TRUE(eventually([&] { return fs::exists(home_ / "files-launched"); })) << log();
  {
    auto run = tablet({"--set", launchRequest(2, entries / "unlisted.desktop")});
    EXPECT_EQ(run->wait_exit(60s), 0);
  }
  EXPECT_TRUE(eventually([&] { return log().find("unlisted.desktop` refused") != std::string::npos; })) << log();
  EXPECT_FALSE(fs::exists(home_ / "unlisted-launched"));
}

}  // namespace
