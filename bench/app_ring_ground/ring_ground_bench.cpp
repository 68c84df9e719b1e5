// One ring step repainted through QWidget::repaint in a tree like the onboarding window's: over the
// ring's copy of what its ancestors paint (the default), see-through with a view stacked under it
// (so every view under the ring paints at each step, as before the copy), and a bare drawImage of
// the step's part of the same ground into an image of the window's size.
#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRegion>
#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <chrono>
#include <memory>

#include "../offscreen_qt_main.h"
#include "../onboarding_ring_window.h"

namespace {

using namespace std::chrono_literals;

struct Window : OnboardingRingWindow {
  explicit Window(bool viewUnderRing) : OnboardingRingWindow(viewUnderRing) {
    window.show();
    QApplication::processEvents();
    ring->startAnimation();
    for (int i = 0; i < 200; ++i) {  // every frame kept, the copy taken
      step();
      QApplication::processEvents();
    }
  }
  QRegion step() {
    const QRect before = ring->strokeBounds();
    queue->advance(40ms);
    return QRegion(before) + QRegion(ring->strokeBounds());
  }
};

void repaintSteps(benchmark::State& state, bool viewUnderRing) {
  Window w(viewUnderRing);
  if (w.ring->paintsOverGround() == viewUnderRing || !w.ring->isVisible()) {
    state.SkipWithError("the ring is not shown in the painting under test");
    return;
  }
  // Each step's paint events, to tell a real repaint from a skipped one.
  struct Count : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
      paints += event->type() == QEvent::Paint;
      return false;
    }
    long paints = 0;
  } count;
  w.ring->installEventFilter(&count);
  for (auto _ : state) w.ring->repaint(w.step());
  if (count.paints < static_cast<long>(state.iterations())) state.SkipWithError("steps were not painted");
}

void BM_StepOverCopy(benchmark::State& state) { repaintSteps(state, false); }
void BM_StepSeeThrough(benchmark::State& state) { repaintSteps(state, true); }

void BM_BareGroundCopy(benchmark::State& state) {
  Window w(false);
  const QImage ground = w.window.grab(QRect(w.ring->mapTo(&w.window, QPoint()), w.ring->size())).toImage();
  QImage target(w.window.size(), QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::transparent);
  const QPoint at = w.ring->mapTo(&w.window, QPoint());
  for (auto _ : state) {
    const QRect part = w.step().boundingRect();
    QPainter painter(&target);
    painter.drawImage(part.translated(at), ground, part);
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}

BENCHMARK(BM_StepOverCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepSeeThrough)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareGroundCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return run_offscreen_qt_interleaved(argc, argv, 5); }
