// The program as `cmake --install` lays it out, run with the source and build trees out of its
// reach: each installed program starts in a mount namespace of its own with an empty tmpfs over
// both trees, from /, so that it can only find what the installation holds. The installed
// tessaron-drennor shows the same first panes as the build tree's, listens once the connect pane is
// reached and pairs with tablet-sim by its QR code; server-runner serves its status pages; the
// layout (library name and run path, headers with pkg-config, desktop entry, icons, udev rules) is
// what a packager and a desktop expect.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app_under_xvfb.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;
using e2e::read_text;
using e2e::run;
using e2e::withoutNewline;

using install_tests::ScratchFolder;

// The installation every test here reads, made once: DESTDIR=<root> cmake --install --prefix /usr.
const fs::path& installRoot() {
  static const ScratchFolder scratch("drennor-install");
  static const fs::path root = [] {
    const fs::path made = scratch.path;
    if (made.empty()) return fs::path();
    const std::string log = (made / "install.log").string();
    const std::string command = "DESTDIR=" + made.string() + " '" + std::string(CMAKE_PATH) + "' --install '" +
                                BUILD_TREE + "' --prefix /usr >" + log + " 2>&1; echo $?";
    if (withoutNewline(run(command)) != "0") return fs::path();
    return made;
  }();
  return root;
}

fs::path installed(const std::string& relative) { return installRoot() / "usr" / relative; }

bool canHideTrees() { return ::geteuid() == 0 && !run("command -v unshare").empty(); }

// argv of a command run with both trees hidden, from the root folder.
std::vector<std::string> hiddenArgs(const std::vector<std::string>& command) {
  std::vector<std::string> args{"--mount", "--propagation", "private", "/bin/sh", "-c",
                                "mount -t tmpfs -o size=64k,mode=0755 hidden \"$1\" && "
                                "mount -t tmpfs -o size=64k,mode=0755 hidden \"$2\" && shift 2 && cd / && exec \"$@\"",
                                "hide", BUILD_TREE, SOURCE_TREE};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::string quoted(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    std::string escaped;
    for (char c : word) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += " '" + escaped + "'";
  }
  return text;
}

// A shell command's output when run with the trees hidden.
std::string runHidden(const std::vector<std::string>& command) {
  return run("unshare" + quoted(hiddenArgs(command)) + " 2>&1");
}

class Installed : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    if (!canHideTrees()) GTEST_SKIP() << "needs root and unshare to hide the trees";
    ASSERT_FALSE(installRoot().empty()) << "cmake --install failed";
  }
};

TEST_F(Installed, TheLayoutIsWhatADesktopAndAPackagerExpect) {
  for (const char* file : {"bin/tessaron-drennor", "bin/server-runner", "bin/vexa-dongle", "bin/sorvik-support",
                           "bin/qx-info", "include/sorvik/runtime.h", "include/sorvik/export.h",
                           "share/tessaron-drennor/l10n", "share/tessaron-drennor/vitals/index.html",
                           "share/tessaron-drennor/PressureCurve.default.json",
                           "share/tessaron-drennor/walkthrough/MojaveWalkthrough-Tessaron_Drennor.mp4",
                           "share/applications/tessaron-drennor.desktop",
                           "share/icons/hicolor/scalable/apps/tessaron-drennor.svg",
                           "share/icons/hicolor/48x48/apps/tessaron-drennor.png",
                           "share/icons/hicolor/256x256/apps/tessaron-drennor.png",
                           "lib/udev/rules.d/70-tessaron-uinput.rules", "lib/udev/rules.d/70-tessaron-dongle.rules"}) {
    EXPECT_TRUE(fs::exists(installed(file))) << file;
  }
  // Test programs and the tablet's stand-in stay in the build tree.
  EXPECT_FALSE(fs::exists(installed("bin/tablet-sim")));
  EXPECT_EQ(run("find '" + installRoot().string() + "' -name '*_tests' -o -name '*.a' | head -1"), "");

  const std::string library = withoutNewline(run("ls " + installRoot().string() + "/usr/lib*/libSorvik.so.*.*.* "
                                                 "" + installRoot().string() + "/usr/lib/*/libSorvik.so.*.*.* 2>/dev/null"));
  ASSERT_FALSE(library.empty());
  EXPECT_NE(run("readelf -d " + library).find("Library soname: [libSorvik.so.0]"), std::string::npos);
  const std::string program = run("readelf -d " + installed("bin/tessaron-drennor").string());
  EXPECT_NE(program.find("Library runpath: [$ORIGIN/../lib"), std::string::npos) << program;
  EXPECT_EQ(program.find(BUILD_TREE), std::string::npos) << "no run path into the build tree";

  const std::string entry = installed("share/applications/tessaron-drennor.desktop").string();
  EXPECT_EQ(withoutNewline(run("desktop-file-validate " + entry + " 2>&1; echo $?")), "0");
  EXPECT_NE(read_text(entry).find("Exec=tessaron-drennor"), std::string::npos);
  EXPECT_NE(read_text(entry).find("Icon=tessaron-drennor"), std::string::npos);
  EXPECT_EQ(withoutNewline(run("identify -format '%wx%h' " +
                               installed("share/icons/hicolor/48x48/apps/tessaron-drennor.png").string())),
            "48x48");

  // A C program builds against the installation through pkg-config alone and runs from it.
  const fs::path work = installRoot() / "client";
  fs::create_directories(work);
  std::FILE* source = std::fopen((work / "client.c").c_str(), "w");
  ASSERT_NE(source, nullptr);
  std::fputs("#include <sorvik/qxcodec.h>\n#include <stdio.h>\nint main(void) {\n"
             "  const char* table = qxcodec_qtable_get_json();\n"
             "  puts(table != NULL && table[0] == '{' ? \"1\" : \"0\");\n  return 0;\n}\n", source);
  std::fclose(source);
  const std::string pc = withoutNewline(run("ls -d " + installRoot().string() + "/usr/lib*/pkgconfig " +
                                            installRoot().string() + "/usr/lib/*/pkgconfig 2>/dev/null | head -1"));
  const std::string flags = withoutNewline(run("PKG_CONFIG_PATH=" + pc + " pkg-config --cflags --libs sorvik"));
  EXPECT_NE(flags.find(installRoot().string()), std::string::npos) << flags;
  const std::string built = run("cc -o " + (work / "client").string() + " " + (work / "client.c").string() + " " +
                                flags + " -Wl,-rpath," + library.substr(0, library.rfind('/')) + " 2>&1; echo $?");
  ASSERT_EQ(withoutNewline(built).back(), '0') << built;
  EXPECT_EQ(withoutNewline(runHidden({(work / "client").string()})), "1");
}

TEST_F(Installed, EveryInstalledProgramFindsItsLibrariesWithTheTreesHidden) {
  for (const char* name : {"tessaron-drennor", "server-runner", "vexa-dongle", "sorvik-support", "qx-info"}) {
    const std::string libraries = runHidden({"ldd", installed(std::string("bin/") + name).string()});
    EXPECT_EQ(libraries.find("not found"), std::string::npos) << name << "\n" << libraries;
    if (std::string(name) == "tessaron-drennor") {
      EXPECT_NE(libraries.find("libSorvik.so.0 => " + installRoot().string()), std::string::npos)
          << "the program takes the installed library\n" << libraries;
    }
  }
}

TEST_F(Installed, ServerRunnerServesItsStatusPagesFromTheInstallation) {
  const fs::path home = installRoot() / "server-home";
  for (const char* folder : {"config", "state", "data", "cache"}) fs::create_directories(home / folder);
  const std::vector<std::string> environment = {
      "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_STATE_HOME=" + (home / "state").string(), "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(), "NO_COLOR=1"};
  std::vector<std::string> command{"/usr/bin/env"};
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back(installed("bin/server-runner").string());
  auto args = hiddenArgs(command);
  args.insert(args.begin(), {"-c", "log=$0; exec \"$@\" >>\"$log\" 2>&1", (home / "server.log").string(),
                             "/usr/bin/unshare"});
  Child server("/bin/sh", args, {});
  const std::string page = "http://127.0.0.1:44557/vitals";
  std::string status;
  EXPECT_TRUE(eventually([&] {
    status = run("curl -s -o /dev/null -w '%{http_code}' " + page + "/");
    return status == "200";
  }, 30s)) << status << "\n" << read_text(home / "server.log");
  const std::string body = run("curl -s " + page + "/");
  EXPECT_EQ(body, read_text(installed("share/tessaron-drennor/vitals/index.html")));
  EXPECT_EQ(run("curl -s " + page + "/app.js"), read_text(installed("share/tessaron-drennor/vitals/app.js")));
  EXPECT_NE(read_text(home / "server.log").find(installed("share/tessaron-drennor/vitals").string()), std::string::npos)
      << read_text(home / "server.log");
  server.signal(SIGTERM);
  server.wait_exit(20s);
}

// The onboarding of a new user, as app_onboarding walks it: the installed program's panes look as
// the build tree's do (same texts, same pictures), then it listens and pairs.
class InstalledApp : public Installed {
 protected:
  void SetUp() override {
    Installed::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setUpWith({"xdotool", "xwd", "convert", "identify", "compare", "openbox", "zbarimg", "Xvfb", "ss"});
    if (IsSkipped()) return;
    startWindowManager();
  }
  void startApp(const std::string& program, bool hidden, const std::string& logName) {
    fs::remove(home_ / "app" / "config" / e2e::kDefaultsFileName);  // a new user each time
    log_ = home_ / logName;
    std::vector<std::string> command{"/usr/bin/env"};
    for (const auto& entry : appEnvironment()) command.push_back(entry);
    command.push_back(program);
    if (hidden) {
      auto args = hiddenArgs(command);
      args.insert(args.begin(), "/usr/bin/unshare");
      command = std::move(args);
    }
    // Its log goes to standard output and error, both into the one file.
    std::vector<std::string> args{"-c", "log=$0; exec \"$@\" >>\"$log\" 2>&1", log_.string()};
    args.insert(args.end(), command.begin(), command.end());
    app_ = std::make_unique<Child>("/bin/sh", args, std::vector<std::string>{});
  }
  std::string appLog() const { return read_text(log_); }
  bool awaitLog(const std::string& line, std::chrono::milliseconds time = 30s) const {
    return eventually([&] { return appLog().find(line) != std::string::npos; }, time);
  }
  fs::path shot(const std::string& id, const std::string& name) const {
    const fs::path file = fs::current_path() / ("installed_" + name + ".png");
    x("xwd -silent -id " + id + " | convert xwd:- " + file.string());
    return file;
  }
  // The pane's picture once two in a row agree (its animations over).
  fs::path settledShot(const std::string& id, const std::string& name) const {
    fs::path before = shot(id, name + "_a"), after;
    eventually([&] {
      after = shot(id, name);
      const bool same = run("compare -metric AE " + before.string() + " " + after.string() + " null: 2>&1") == "0";
      before = shot(id, name + "_a");
      return same;
    }, 15s);
    return after;
  }
  // The pane `name` once it has been shown a while and its animations are over.
  fs::path paneShot(const std::string& id, const std::string& pane, const std::string& name) const {
    EXPECT_TRUE(awaitLog("to go to <" + pane)) << appLog();
    x("sleep 2");
    return settledShot(id, name);
  }
  void next(const std::string& id) const {
    x("xdotool mousemove --window " + id + " 810 507 click 1");  // the panes' Next button
  }
  std::string stopApp() {
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait_exit(30s), 0) << appLog();
    app_.reset();
    return appLog();
  }
  fs::path log_;
};

TEST_F(InstalledApp, ANewUserOnboardsAndPairsWithTheTreesHidden) {
  // The build tree's program, for the look of the get-app pane (texts and picture).
  startApp(APP_PATH, false, "built.log");
  std::string window = awaitWindow("Tessaron Drennor Onboarding");
  ASSERT_FALSE(window.empty()) << appLog();
  ASSERT_TRUE(awaitLog("to go to <QXSetupViewController")) << appLog();
  next(window);
  EXPECT_TRUE(awaitLog("to go to <QXAccessibilityPermissionsViewController")) << appLog();
  next(window);
  const fs::path builtGetApp = paneShot(window, "QXGetAppViewController", "built_get_app");
  stopApp();

  startApp(installed("bin/tessaron-drennor").string(), true, "installed.log");
  window = awaitWindow("Tessaron Drennor Onboarding");
  ASSERT_FALSE(window.empty()) << appLog();
  ASSERT_TRUE(awaitLog("to go to <QXSetupViewController")) << appLog();
  next(window);
  EXPECT_TRUE(awaitLog("to go to <QXAccessibilityPermissionsViewController")) << appLog();
  next(window);
  const fs::path getApp = paneShot(window, "QXGetAppViewController", "get_app");
  // Its body texts and its picture (the title and the Next button come in on timers of their own).
  for (const char* area : {"430x110+30+220", "380x280+500+120"}) {
    EXPECT_EQ(run("compare -metric AE -fuzz 5% " + builtGetApp.string() + "[" + area + "] " + getApp.string() + "[" +
                  area + "] null: 2>&1"),
              "0")
        << area << " of the get-app pane, as the build tree shows it";
  }
  EXPECT_EQ(appLog().find("MISSING `l10n`"), std::string::npos) << appLog();
  EXPECT_EQ(appLog().find(SOURCE_TREE), std::string::npos) << "nothing names the source tree\n" << appLog();
  next(window);
  ASSERT_TRUE(awaitLog("to go to <QXConnectViewController")) << appLog();
  ASSERT_TRUE(awaitLog("Server: server manager online", 60s)) << appLog();
  EXPECT_TRUE(eventually([&] { return run("ss -Huln 'sport = :44555'").find("44555") != std::string::npos; }, 20s))
      << "the connect pane's boot listens";

  // Connect by QR code: read back and paired with by the tablet's stand-in.
  x("xdotool mousemove --window " + window + " 440 515 click 1");
  ASSERT_TRUE(awaitLog("to go to <QXManualWiFiViewController")) << appLog();
  std::string code;
  ASSERT_TRUE(eventually([&] {
    code = withoutNewline(run("zbarimg --quiet --raw " + shot(window, "qr").string() + " 2>/dev/null"));
    return !code.empty();
  }, 20s));
  ASSERT_TRUE(code.starts_with("TessaronDrennor/")) << code;
  // Watching the screen a few seconds: the pairing, a session and its video.
  Child tablet(TABLET_SIM_PATH, {"video", "--qr", code, "--seconds", "4"}, tabletEnvironment("tablet"),
               (home_ / "tablet.log").string());
  const std::string alert = awaitWindow(".* wants to connect");
  ASSERT_FALSE(alert.empty()) << appLog();
  key(alert, "Return");  // Allow
  ASSERT_TRUE(awaitLog("Server: hostDidConnect", 60s)) << appLog();
  EXPECT_EQ(tablet.wait_exit(90s), 0) << read_text(home_ / "tablet.log");

  const std::string log = stopApp();
  EXPECT_EQ(log.find("MISSING `l10n`"), std::string::npos);
  EXPECT_EQ(log.find(SOURCE_TREE), std::string::npos) << "nothing names the source tree";
}

}  // namespace
