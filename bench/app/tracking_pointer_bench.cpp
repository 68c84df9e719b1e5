// One read of the screen manager's tracking pointer on a private Xvfb: "ScreensAskedEachRead" turns
// XQueryPointer's answer with the RandR screen list asked afresh (the form before), and
// "ScreensReadOnce" with the tracking list that keeps what it read until a reconfiguration; the
// baseline "QueryPointerOnly" is the bare XQueryPointer round trip on the same display, in one run.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/libs/ScreenManagerUI/ScreenManager/qx_tracking_screen_list.h"
#include "platform/coregraphics/pointer.h"
#include "platform/coregraphics/tests/private_xvfb.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "platform/coregraphics/xrandr_reconfiguration_events.h"

// Xlib last: its macros would rename names in the headers above.
#include <X11/Xlib.h>

namespace {

platform::coregraphics::PrivateXvfb& server() {
  static platform::coregraphics::PrivateXvfb xvfb("1920x1080x24");
  return xvfb;
}

void QueryPointerOnly(benchmark::State& state) {
  Display* display = XOpenDisplay(server().name().c_str());
  if (display == nullptr) return state.SkipWithError("no Xvfb");
  for (auto _ : state) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    benchmark::DoNotOptimize(
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask));
  }
  XCloseDisplay(display);
}

void read(benchmark::State& state, const std::shared_ptr<platform::coregraphics::DisplayList>& list) {
  const auto pointer = platform::coregraphics::x11_pointer(server().name(), list);
  if (!pointer->mouse_location()) return state.SkipWithError("no pointer");
  for (auto _ : state) benchmark::DoNotOptimize(pointer->mouse_location());
}

void ScreensAskedEachRead(benchmark::State& state) {
  read(state, std::make_shared<platform::coregraphics::XrandrDisplayList>(server().name()));
}

void ScreensReadOnce(benchmark::State& state) {
  auto real = std::make_shared<platform::coregraphics::XrandrDisplayList>(server().name());
  auto events = std::make_shared<platform::coregraphics::XrandrReconfigurationEvents>(server().name());
  read(state, app::screen_manager_ui::QXTrackingScreenList::create([real] { return real; }, events));
}

BENCHMARK(QueryPointerOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScreensAskedEachRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScreensReadOnce)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
