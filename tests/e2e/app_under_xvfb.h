// The application as a user meets it, for end-to-end tests: an Xvfb of its own, fresh XDG
// folders, the guard on a free port, its output in one log file, X commands on that display and
// tablet-sim environments of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/tests/free_port.h"
#include "app_onboarding/known_user.h"
#include "child_process.h"
#include "shell_command.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "tests/support/window_manager.h"

namespace e2e {

inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

class AppUnderXvfb : public ::testing::Test {
 protected:
  // Skips without the loopback avahi-daemon of scripts/with-test-services.sh or one of `tools`.
  void setUpWith(const std::vector<std::string>& tools, const char* screen = "1280x800x24") {
    if (std::string(std::getenv("SORVIK_TEST_AVAHI") ? std::getenv("SORVIK_TEST_AVAHI") : "") != "loopback") {
      GTEST_SKIP() << "needs the loopback-only avahi-daemon of scripts/with-test-services.sh";
    }
    for (const auto& tool : tools) {
      if (run("command -v " + tool).empty()) GTEST_SKIP() << "needs " << tool;
    }
    char pattern[] = "/tmp/drennor-shell-XXXXXX";
    home_ = ::mkdtemp(pattern);
    for (const char* folder : {"config", "state", "data", "cache"}) std::filesystem::create_directories(home_ / "app" / folder);
    storeKnownUser(home_ / "app" / "config");
    xvfb_ = std::make_unique<platform::coregraphics::PrivateXvfb>(screen);
    ASSERT_FALSE(xvfb_->name().empty()) << "Xvfb did not start";
    display_ = xvfb_->name();
    port_ = std::to_string(app::orivane::testing::free_port());
  }
  void TearDown() override {
    app_.reset();
    compositor_.reset();
    windowManager_.reset();
    xvfb_.reset();
    if (home_.empty()) return;
    // A failed run keeps its folders (the application's log among them) for a look.
    if (HasFailure()) {
      std::printf("kept %s\n", home_.c_str());
      return;
    }
    std::filesystem::remove_all(home_);
  }

  std::vector<std::string> appEnvironment() const {
    const auto root = home_ / "app";
    return {"DISPLAY=" + display_, "HOME=" + root.string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_STATE_HOME=" + (root / "state").string(), "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(), "TESSARON_DRENNOR_GUARD_PORT=" + port_, "NO_COLOR=1"};
  }
  std::vector<std::string> tabletEnvironment(const std::string& name) const {
    const auto root = home_ / name;
    return {"XDG_DATA_HOME=" + (root / "data").string(), "XDG_STATE_HOME=" + (root / "state").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string()};
  }
  // The application's whole output so far (its log goes to standard output and error).
  std::string log() const { return read_text((home_ / "app.log").string()); }
  void launch(const std::vector<std::string>& extraEnvironment = {}) {
    const auto logPath = (home_ / "app.log").string();
    // Through env(1): a shell would let the test's own DISPLAY win over ours.
    std::vector<std::string> args = {"-c", "log=$0; exec env \"$@\" >>\"$log\" 2>&1", logPath};
    for (const auto& entry : appEnvironment()) args.push_back(entry);
    for (const auto& entry : extraEnvironment) args.push_back(entry);
    args.push_back(APP_PATH);
    app_ = std::make_unique<Child>("/bin/sh", args, std::vector<std::string>{});
  }
  std::string x(const std::string& command) const { return run("DISPLAY=" + display_ + " " + command + " 2>/dev/null"); }
  // The first window whose whole name is `name`, or empty.
  std::string window(const std::string& name) const {
    const std::string ids = x("xdotool search --name '^" + name + "$'");
    return ids.substr(0, ids.find('\n'));
  }
  void key(const std::string& id, const std::string& keys) const {
    x("timeout 10 xdotool windowraise " + id + " windowfocus --sync " + id);
    x("xdotool key --clearmodifiers " + keys);
  }
  // The onboarding window once it is mapped: a known user's discovery, shown 0.5 s after the boot,
  // takes the focus then, so a test waits for it before it clicks elsewhere.
  std::string awaitOnboardingWindow() const {
    std::string id;
    eventually([&] {
      const std::string ids = x("xdotool search --onlyvisible --name '^Tessaron Drennor Onboarding$'");
      return !(id = ids.substr(0, ids.find('\n'))).empty();
    });
    x("sleep 0.3");
    return id;
  }
  // openbox on this Xvfb, up once it names its check window; with `compositor`, xcompmgr too.
  // Through env(1), so our DISPLAY replaces the test's own.
  void startWindowManager(bool compositor = false) {
    std::vector<std::string> command{"DISPLAY=" + display_};
    for (auto& argument : test_support::openboxCommand()) command.push_back(std::move(argument));
    windowManager_ = std::make_unique<Child>("/usr/bin/env", std::move(command), std::vector<std::string>{});
    ASSERT_TRUE(test_support::waitForWindowManager(display_)) << display_;
    if (compositor) {
      compositor_ = std::make_unique<Child>("/usr/bin/env", std::vector<std::string>{"DISPLAY=" + display_, "xcompmgr"},
                                            std::vector<std::string>{});
    }
  }
  std::string awaitWindow(const std::string& name) const {
    std::string id;
    eventually([&] { return !(id = window(name)).empty(); });
    return id;
  }

  std::filesystem::path home_;
  std::unique_ptr<platform::coregraphics::PrivateXvfb> xvfb_;
  std::unique_ptr<Child> app_;
  std::unique_ptr<Child> windowManager_, compositor_;  // startWindowManager()
  std::string display_, port_;
};

}  // namespace e2e
