// The waiting ring's step on a private Xvfb in a see-through window like the onboarding window's
// (rounded content, its layer, the pane, the doghead over the ring): through the kept frames, through
// Qt's repaint (no presenter), and a bare xcb_copy_area of a pixmap of the largest frame's size
// onto the same window with a flush. Each iteration is one 0.04 s step of the manual queue and
// one pass of Qt's event loop; the process's CPU time counts Qt's X event thread as well.
#include <benchmark/benchmark.h>

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/qguiapplication_platform.h>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../interleaved_repetitions.h"
#include "../onboarding_ring_window.h"
#include "platform/coregraphics/tests/private_xvfb.h"

namespace {

using namespace std::chrono_literals;

xcb_connection_t* qtConnection() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

void sync() {
  xcb_connection_t* connection = qtConnection();
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

struct Window : OnboardingRingWindow {
  explicit Window(bool kept) : OnboardingRingWindow(false) {
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    if (!kept) ring->setFramePresenters(nullptr);
    auto* doghead = new QLabel(centre);
    doghead->setGeometry(60, 60, 80, 80);
    QPixmap face(80, 80);
    face.fill(QColor(230, 120, 40));
    doghead->setPixmap(face);
    window.show();
    static_cast<void>(QTest::qWaitForWindowExposed(&window));
    ring->startAnimation();
    for (int i = 0; i < 300; ++i) step();  // the copy taken, every frame kept
    sync();
  }
  void step() {
    queue->advance(40ms);
    QApplication::processEvents();
  }
};

// Each 100 steps, one wait for the server to catch up: requests are not left to pile up in it.
void steps(benchmark::State& state, bool kept) {
  Window w(kept);
  const int shownBefore = w.ring->frames().framesShown();
  int n = 0;
  for (auto _ : state) {
    w.step();
    if (++n % 100 == 0) sync();
  }
  const int shown = w.ring->frames().framesShown() - shownBefore;
  if (kept && shown < n) state.SkipWithError("steps were not shown from kept frames");
  if (!kept && shown != 0) state.SkipWithError("steps were shown from kept frames");
}

void BM_RingStepKept(benchmark::State& state) { steps(state, true); }
void BM_RingStepThroughQt(benchmark::State& state) { steps(state, false); }

void BM_BareCopyArea(benchmark::State& state) {
  Window w(false);
  xcb_connection_t* connection = qtConnection();
  const auto window = static_cast<xcb_window_t>(w.window.winId());
  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, 32, pixmap, window, 160, 160);
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  const std::uint32_t noExposures = 0;
  xcb_create_gc(connection, gc, pixmap, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  const QPoint at = w.ring->mapTo(&w.window, QPoint(20, 20));
  int n = 0;
  for (auto _ : state) {
    xcb_copy_area(connection, pixmap, window, gc, 0, 0, static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y()),
                  160, 160);
    xcb_flush(connection);
    if (++n % 100 == 0) sync();
  }
  xcb_free_gc(connection, gc);
  xcb_free_pixmap(connection, pixmap);
  sync();
}

BENCHMARK(BM_RingStepKept)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RingStepThroughQt)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BareCopyArea)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  platform::coregraphics::PrivateXvfb xvfb("1280x800x24");
  if (xvfb.name().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication application(argc, argv);
  return run_interleaved(argc, argv, 5);
}
