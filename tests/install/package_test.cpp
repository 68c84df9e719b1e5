// The Debian package as `cpack -G DEB` builds it from this build tree: what it holds and what it
// depends on (read with dpkg-deb), and, as root where no copy is installed yet, that apt-get
// installs it and the installed program starts under a display; it is removed again afterwards.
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
using e2e::eventually;
using e2e::run;
using e2e::withoutNewline;

using install_tests::ScratchFolder;

// The package, built once for every test here; empty when cpack failed.
const fs::path& package() {
  static const ScratchFolder scratch("drennor-package");
  static const fs::path deb = [] {
    const fs::path folder = scratch.path;
    if (folder.empty()) return fs::path();
    const std::string log = (folder / "cpack.log").string();
    const std::string command = "cd " + folder.string() + " && '" + std::string(CPACK_PATH) + "' -G DEB --config '" +
                                BUILD_TREE + "/CPackConfig.cmake' -B " + folder.string() + " >" + log + " 2>&1";
    run(command);
    return fs::path(withoutNewline(run("ls " + folder.string() + "/tessaron-drennor_*.deb 2>/dev/null | head -1")));
  }();
  return deb;
}

// One package, read three ways (a cpack run is the cost of each test here).
TEST(Package, HoldsWhatTheProgramNeedsNamesNoTreeAndDependsOnRunTimeLibrariesOnly) {
  ASSERT_FALSE(package().empty()) << "cpack -G DEB failed";
  {
    SCOPED_TRACE("the program, the library, the entry, the icon and the resources");
    const std::string contents = run("dpkg-deb -c " + package().string());
    for (const char* path : {"./usr/bin/tessaron-drennor", "./usr/bin/server-runner", "./usr/bin/vexa-dongle",
                             "./usr/bin/sorvik-support", "./usr/bin/qx-info", "/libSorvik.so.0.1.0",
                             "./usr/include/sorvik/runtime.h", "/pkgconfig/sorvik.pc",
                             "./usr/share/applications/tessaron-drennor.desktop",
                             "./usr/share/icons/hicolor/scalable/apps/tessaron-drennor.svg",
                             "./usr/share/icons/hicolor/128x128/apps/tessaron-drennor.png",
                             "./usr/share/tessaron-drennor/l10n/en.lproj/Localizable.strings",
                             "./usr/share/tessaron-drennor/vitals/index.html",
                             "./usr/lib/udev/rules.d/70-tessaron-uinput.rules"}) {
      EXPECT_NE(contents.find(path), std::string::npos) << path << "\n" << contents;
    }
    EXPECT_NE(contents.find("libSorvik.so.0 -> libSorvik.so.0.1.0"), std::string::npos) << contents;
    EXPECT_EQ(contents.find("tablet-sim"), std::string::npos);
    EXPECT_EQ(contents.find("_tests"), std::string::npos);
  }
  {
    // No byte of an installed file names the trees it was built from: no path a user is shown,
    // no run path, no resource folder compiled in.
    SCOPED_TRACE("nothing names the source or build tree");
    const fs::path unpacked = package().parent_path() / "unpacked";
    ASSERT_EQ(withoutNewline(run("dpkg-deb -x " + package().string() + " " + unpacked.string() + " 2>&1; echo $?")),
              "0");
    for (const char* tree : {SOURCE_TREE, BUILD_TREE}) {
      EXPECT_EQ(run("grep -rlF '" + std::string(tree) + "' " + unpacked.string()), "") << tree;
    }
  }
  {
    // Read from the programs by dpkg-shlibdeps, and the X11 platform plugin Qt loads by name.
    SCOPED_TRACE("run-time dependencies only");
    const std::string depends = run("dpkg-deb -f " + package().string() + " Depends");
    for (const char* name : {"libc6", "libqt6widgets6", "libgnutls30", "libavcodec", "qt6-qpa-plugins"}) {
      EXPECT_NE(depends.find(name), std::string::npos) << name << " in " << depends;
    }
    EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;
  }
}

// apt-get installs the package on this machine; the program from /usr/bin shows its window.
class InstalledPackage : public e2e::AppUnderXvfb {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || run("command -v apt-get").empty()) GTEST_SKIP() << "needs root and apt-get";
    if (withoutNewline(run("dpkg-query -W -f='${Status}' tessaron-drennor 2>/dev/null")) == "install ok installed") {
      GTEST_SKIP() << "a tessaron-drennor package is installed already; it is left alone";
    }
    ASSERT_FALSE(package().empty()) << "cpack -G DEB failed";
    setUpWith({"xdotool", "Xvfb"});
    hadMimeCache_ = fs::exists(kMimeCache);
  }
  void TearDown() override {
    if (installed_) {
      run("apt-get purge -y -q -o DPkg::Lock::Timeout=300 tessaron-drennor >/dev/null 2>&1");
      // The machine as found: the desktop database's trigger writes this cache, which hands
      // addresses to whatever browser is installed.
      std::error_code ignored;
      if (!hadMimeCache_) fs::remove(kMimeCache, ignored);
    }
    AppUnderXvfb::TearDown();
  }
  static constexpr const char* kMimeCache = "/usr/share/applications/mimeinfo.cache";
  bool installed_ = false;
  bool hadMimeCache_ = true;
};

TEST_F(InstalledPackage, AptGetInstallsItAndTheProgramStarts) {
  const std::string output = run("DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "
                                 "-o DPkg::Lock::Timeout=300 " + package().string() + " 2>&1; echo rc=$?");
  installed_ = true;
  ASSERT_NE(output.find("rc=0"), std::string::npos) << output;
  ASSERT_TRUE(fs::exists("/usr/bin/tessaron-drennor"));
  EXPECT_EQ(withoutNewline(run("desktop-file-validate /usr/share/applications/tessaron-drennor.desktop 2>&1; echo $?")),
            "0");
  std::vector<std::string> args = {"-c", "log=$0; exec env \"$@\" >>\"$log\" 2>&1", (home_ / "app.log").string()};
  for (const auto& entry : appEnvironment()) args.push_back(entry);
  args.push_back("/usr/bin/tessaron-drennor");
  app_ = std::make_unique<e2e::Child>("/bin/sh", args, std::vector<std::string>{});
  const std::string window = awaitWindow("Tessaron Drennor Onboarding");
  EXPECT_FALSE(window.empty()) << log();
  EXPECT_NE(log().find("/usr/share/tessaron-drennor/l10n"), std::string::npos) << log();
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait_exit(30s), 0) << log();
}

}  // namespace
