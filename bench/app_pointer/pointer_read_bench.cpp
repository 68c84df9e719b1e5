// The screen manager's pointer read on a private Xvfb: at rest, and after XTest motion before each
// read, beside XQueryPointer called directly on its own connection, in the same run. The screens
// are a fixed list, so that only the pointer's own cost is measured.
#include <benchmark/benchmark.h>
// After benchmark: Xlib's macros would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <memory>

#include "app/libs/ScreenManagerUI/ScreenManager/qx_motion_tracking_pointer.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/private_xvfb.h"

namespace {

platform::coregraphics::PrivateXvfb& server() {
  static platform::coregraphics::PrivateXvfb xvfb("1280x800x24");
  return xvfb;
}

std::shared_ptr<platform::coregraphics::DisplayList> screens() {
  platform::coregraphics::FakeDisplay display;
  display.screen.id = 1;
  display.id = 1;
  display.bounds = {0, 0, 1280, 800};
  return std::make_shared<platform::coregraphics::RecordingDisplayList>(
      std::vector<platform::coregraphics::FakeDisplay>{display}, 1);
}

void BM_XQueryPointer(benchmark::State& state) {
  Display* display = XOpenDisplay(server().name().c_str());
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask));
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_XQueryPointer)->UseRealTime();

void BM_TrackingReadAtRest(benchmark::State& state) {
  app::screen_manager_ui::QXMotionTrackingPointer pointer(server().name(), screens());
  (void)pointer.mouse_location();
  for (auto _ : state) benchmark::DoNotOptimize(pointer.mouse_location());
}
BENCHMARK(BM_TrackingReadAtRest)->UseRealTime();

void BM_TrackingReadAfterMotion(benchmark::State& state) {
  Display* poster = XOpenDisplay(server().name().c_str());
  app::screen_manager_ui::QXMotionTrackingPointer pointer(server().name(), screens());
  (void)pointer.mouse_location();
  int x = 0;
  for (auto _ : state) {
    state.PauseTiming();
    XTestFakeMotionEvent(poster, 0, 100 + (x++ % 2), 100, 0);
    XSync(poster, False);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pointer.mouse_location());
  }
  XCloseDisplay(poster);
}
BENCHMARK(BM_TrackingReadAfterMotion)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (server().name().empty()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
