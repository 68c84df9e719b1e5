#include "platform/coregraphics/xrandr_reconfiguration_events.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines None and other short macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace platform::coregraphics {
namespace {

// A private Xvfb on a display number it picks itself (-displayfd), so that resizing its screen
// never disturbs the shared test display. Stopped by its process id.
class PrivateXvfb {
 public:
  PrivateXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts connections; EOF when it failed.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class ReportLog {
 public:
  void add(DisplayId d, std::uint32_t f) {
    std::lock_guard lock(mutex_);
    reports_.push_back({d, f});
    changed_.notify_all();
  }
  // The first report for `display`; the bound only keeps a broken build from hanging.
  std::optional<ReconfigurationReport> first_for(DisplayId display) {
    std::unique_lock lock(mutex_);
    auto find = [&]() -> std::optional<ReconfigurationReport> {
      for (const auto& r : reports_)
        if (r.display == display) return r;
      return std::nullopt;
    };
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return find().has_value(); });
    return find();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReconfigurationReport> reports_;
};

// The index of the screen size `width` × `height` among the server's RandR 1.0 sizes, or -1.
int size_index(XRRScreenConfiguration* config, int width, int height) {
  int count = 0;
  XRRScreenSize* sizes = XRRConfigSizes(config, &count);
  for (int i = 0; i < count; ++i)
    if (sizes[i].width == width && sizes[i].height == height) return i;
  return -1;
}

TEST(XrandrReconfigurationEvents, AScreenSizeChangeReachesTheCallbackAsSetMode) {
  PrivateXvfb server;
  if (server.name().empty()) GTEST_SKIP() << "no private Xvfb could be started (is Xvfb installed?)";
  ::Display* dpy = XOpenDisplay(server.name().c_str());
  ASSERT_NE(dpy, nullptr);
  const ::Window root = DefaultRootWindow(dpy);

  XrandrReconfigurationEvents events(server.name());
  ASSERT_TRUE(events.listening());
  ReportLog log;
  auto registration = events.register_callback([&](DisplayId d, std::uint32_t f) { log.add(d, f); });

  // Xvfb offers only its start size; give its output a smaller mode to change to.
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  ASSERT_NE(res, nullptr);
  ASSERT_GT(res->noutput, 0);
  const RROutput output = res->outputs[0];
  char mode_name[] = "1024x768";
  XRRModeInfo info{};
  info.width = 1024;
  info.height = 768;
  info.name = mode_name;
  info.nameLength = static_cast<unsigned int>(std::strlen(mode_name));
  const RRMode mode = XRRCreateMode(dpy, root, &info);
  XRRAddOutputMode(dpy, output, mode);
  XRRFreeScreenResources(res);
  XSync(dpy, False);

  XRRScreenConfiguration* config = XRRGetScreenInfo(dpy, root);
  ASSERT_NE(config, nullptr);
  const int index = size_index(config, 1024, 768);
  if (index < 0) {
    XRRFreeScreenConfigInfo(config);
    XCloseDisplay(dpy);
    GTEST_SKIP() << "the X server offers no 1024x768 screen size after adding the mode";
  }
  const Status status = XRRSetScreenConfig(dpy, config, root, index, RR_Rotate_0, CurrentTime);
  XRRFreeScreenConfigInfo(config);
  if (status != RRSetConfigSuccess) {
    XCloseDisplay(dpy);
    GTEST_SKIP() << "the X server refused the screen size change (status " << status << ")";
  }
  XSync(dpy, False);

  const auto report = log.first_for(static_cast<DisplayId>(output));
  ASSERT_TRUE(report) << "no report for the resized output";
  EXPECT_EQ(report->flags, kDisplaySetModeFlag);
  XCloseDisplay(dpy);
}

TEST(XrandrReconfigurationEvents, WithoutAServerNothingListens) {
  XrandrReconfigurationEvents events("unreachable.invalid:99");
  EXPECT_FALSE(events.listening());
  auto registration = events.register_callback([](DisplayId, std::uint32_t) {});
}

}  // namespace
}  // namespace platform::coregraphics
