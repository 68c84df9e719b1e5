/*
 * Resizes the screen of a private Xvfb over one connection and checks that
 * XrandrReconfigurationEvents, given the same server by name, reports it to a registered callback.
 * The callback stores its reports in a ReportLog, on which the test thread waits. A second test
 * covers an unreachable server, where nothing listens.
 */
#include "platform/coregraphics/xrandr_reconfiguration_events.h"

#include "platform/coregraphics/tests/private_xvfb.h"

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

// Hands reports from the callback to the waiting test. The mutex guards reports_, so the callback
// may run on a different thread from the test.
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
    // The predicate is checked before sleeping, so a report that came before the wait is not
    // missed. After a timeout the search below finds nothing and returns an empty result.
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
  // The array belongs to config, so it is not freed here and config must outlive its use.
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
  // Registered before the size changes, so the report cannot slip by. The log is declared first
  // and is therefore destroyed after the registration that refers to it.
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
  // The server must have the new mode before the screen configuration is fetched below, since the
  // sizes are read at that moment.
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

  // Reports name a display by its RandR output id. Waiting for this output skips reports about
  // others.
  const auto report = log.first_for(static_cast<DisplayId>(output));
  ASSERT_TRUE(report) << "no report for the resized output";
  // Compared for equality, so any additional flag in the first report would fail the test.
  EXPECT_EQ(report->flags, kDisplaySetModeFlag);
  XCloseDisplay(dpy);
}

TEST(XrandrReconfigurationEvents, WithoutAServerNothingListens) {
  XrandrReconfigurationEvents events("unreachable.invalid:99");
  EXPECT_FALSE(events.listening());
  // Registering, and dropping the registration at the end of the scope, must work even when
  // nothing listens.
  auto registration = events.register_callback([](DisplayId, std::uint32_t) {});
}

}  // namespace
}  // namespace platform::coregraphics
