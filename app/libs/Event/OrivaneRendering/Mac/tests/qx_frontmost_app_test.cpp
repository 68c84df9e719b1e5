// The frontmost application's record in the tree (the first change included), its predicates
// without case, the major version; then, under a private Xvfb with openbox, a `sleep` child's
// window of a chosen class activated through the window manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app/libs/Event/OrivaneRendering/Mac/qx_frontmost_app.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "tests/support/process_threads.h"
#include "tests/support/window_manager.h"

// Xlib last: its macros (`Bool`, `None`) would rename names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app::event_rendering {
namespace {

using platform::workspace::FrontmostApplication;
using runtime_system::tree_test::TreeTest;

class FrontmostAppTest : public TreeTest {};

TEST_F(FrontmostAppTest, EveryChangeIsWrittenToTheWorkspace) {
  QXFrontmostApp front(root->workspace());
  EXPECT_EQ(front.pid(), 0u);
  const FrontmostApplication apps[] = {
      {"org.kde.krita", "Krita", "/usr/bin/krita", 41, "krita", "krita"},
      {"sleep", "Probe", "", 42, "probe", "Probe"},
  };
  for (const auto& app : apps) {
    SCOPED_TRACE(app.id);
    front.runningApplicationDidChange(app);
    const auto stored = root->workspace()->frontmostApp();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->bundleIdentifier, app.id);
    EXPECT_EQ(stored->localizedName, app.name);
    EXPECT_EQ(stored->pid, app.pid);
    // The store keeps an absent text as an empty one.
    EXPECT_EQ(stored->path.value_or(""), app.executable);
    EXPECT_EQ(stored->bundleVersion.value_or(""), "");
  }
  EXPECT_EQ(front.majorVersionNumber(), 0);
  EXPECT_NE(front.description().find(" Probe v(null) sleep>"), std::string::npos) << front.description();
}

TEST_F(FrontmostAppTest, PredicatesCompareWithoutCase) {
  QXFrontmostApp front(root->workspace());
  EXPECT_FALSE(front.isPhotoshop());
  front.runningApplicationDidChange({"COM.ADOBE.PHOTOSHOP", "Photoshop", "", 1, "", ""});
  EXPECT_TRUE(front.isPhotoshop());
  EXPECT_FALSE(front.isIllustrator());
  front.runningApplicationDidChange({"jp.co.celsys.clipstudiopaint", "", "", 1, "", ""});
  EXPECT_TRUE(front.isClipStudio());
  front.runningApplicationDidChange({"org.kde.krita", "", "", 1, "", ""});
  EXPECT_FALSE(front.isPhotoshop() || front.isIllustrator() || front.isClipStudio());
}

TEST(QXMajorVersionNumberTest, TextBeforeTheFirstPoint) {
  const struct {
    std::optional<std::string> version;
    std::int64_t major;
  } cases[] = {{"20.0.1", 20}, {"7", 7}, {std::nullopt, 0}, {"beta", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(QXMajorVersionNumber(c.version), c.major) << c.version.value_or("nil");
}

// A child process found by the id it was spawned with; stopped by it.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& display) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin", "HOME=/tmp"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The test points DISPLAY at its own Xvfb, which ends with it: the tests after it get theirs back.
struct DisplayRestored {
  std::optional<std::string> saved;
  DisplayRestored() {
    if (const char* value = std::getenv("DISPLAY")) saved = value;
  }
  ~DisplayRestored() {
    if (saved) {
      setenv("DISPLAY", saved->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
};

bool onPath(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(FrontmostAppTest, AnActivatedWindowUnderOpenboxIsWrittenWithItsProcess) {
  if (!onPath("Xvfb") || !onPath("openbox")) GTEST_SKIP() << "needs Xvfb and openbox";
  platform::coregraphics::PrivateXvfb xvfb;
  ASSERT_FALSE(xvfb.name().empty());
  Child openbox(test_support::openboxCommand(), xvfb.name());
  Child sleeper({"sleep", "30"}, xvfb.name());
  ASSERT_GT(sleeper.pid(), 0);
  const DisplayRestored restored;
  setenv("DISPLAY", xvfb.name().c_str(), 1);

  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  const Window root_window = DefaultRootWindow(display);
  ASSERT_TRUE(test_support::waitForWindowManager(xvfb.name()));

  QXFrontmostApp front(root->workspace());
  auto watcher = platform::workspace::x11_frontmost_watcher(
      queue, [&](const FrontmostApplication& app) { front.runningApplicationDidChange(app); });
  ASSERT_TRUE(watcher) << watcher.error();

  const Window window = XCreateSimpleWindow(display, root_window, 10, 10, 200, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>("tessaron-probe"), const_cast<char*>("TessaronProbe")};
  XSetClassHint(display, window, &hint);
  const long pid = sleeper.pid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display, window);
  XSync(display, False);
  // Asked again until it takes: a window manager under load may not manage the window yet.
  const auto activate = [&] {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // from a pager: no focus-stealing checks
    XSendEvent(display, root_window, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XSync(display, False);
  };
  int polls = 0;
  ASSERT_TRUE(drainUntil([&] {
    if (polls++ % 200 == 0) activate();
    const auto app = root->workspace()->frontmostApp();
    return app && app->bundleIdentifier == std::optional<std::string>("sleep");
  }));
  const auto app = root->workspace()->frontmostApp();
  EXPECT_EQ(app->localizedName, std::optional<std::string>("TessaronProbe"));
  EXPECT_EQ(app->path, std::optional<std::string>("/usr/bin/sleep"));
  EXPECT_EQ(app->pid, static_cast<std::uint32_t>(sleeper.pid()));
  EXPECT_EQ(front.runningApplication()->wm_instance, "tessaron-probe");

  // Nothing changes: the watcher's thread sleeps in its wait (it woke 20 times a second), and still
  // ends at once when the watcher goes.
  const auto before = test_support::threadSwitches("Frontmost application");
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(*test_support::threadSwitches("Frontmost application") - *before, 2);
  const auto stopAt = std::chrono::steady_clock::now();
  watcher->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(200));
  XCloseDisplay(display);
}

}  // namespace
}  // namespace app::event_rendering
