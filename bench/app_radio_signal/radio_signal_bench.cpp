// One step of the signal ring over a 650 × 400 pane, stepping through the 100-step cycle: the
// view's repaint of the step's region (QWidget::render, frames kept), the antialiased stroke each
// step used to draw, and a bare QPainter::drawPixmap of the same frames at the same places.
#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRegion>

#include <chrono>
#include <memory>
#include <vector>

#include "../offscreen_qt_main.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_radio_signal_view.h"
#include "platform/dispatch/manual_main_queue.h"

namespace {

using app::server_boarding::tessaron_panes::QXRadioSignalView;
using namespace std::chrono_literals;

constexpr int kSteps = 100;

struct Ring {
  Ring() : queue(std::make_shared<platform::dispatch::ManualMainQueue>()), target(650, 400, QImage::Format_ARGB32_Premultiplied) {
    view.setMainQueue(queue);
    view.resize(650, 400);
    view.setCenterOffset({0.75, -0.5});
    view.startAnimation();
    target.fill(Qt::black);
  }
  // One step: where the old ring was and where the new one is.
  QRegion step() {
    const QRect before = view.strokeBounds();
    queue->advance(40ms);
    return QRegion(before) + QRegion(view.strokeBounds());
  }
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue;
  QXRadioSignalView view;
  QImage target;
};

void BM_ViewStep(benchmark::State& state) {
  Ring ring;
  for (int i = 0; i < kSteps; ++i) ring.step();  // every frame kept once
  for (auto _ : state) {
    const QRegion region = ring.step();
    ring.view.render(&ring.target, region.boundingRect().topLeft(), region, QWidget::RenderFlags());
    benchmark::DoNotOptimize(ring.target.constBits());
  }
}

void BM_StrokeStep(benchmark::State& state) {
  Ring ring;
  for (auto _ : state) {
    ring.step();
    QPainter painter(&ring.target);
    QXRadioSignalView::strokeRing(painter, ring.view.ring(), ring.view.signalColor(), ring.view.ringRect());
    painter.end();
    benchmark::DoNotOptimize(ring.target.constBits());
  }
}

void BM_BareBlit(benchmark::State& state) {
  Ring ring;
  std::vector<QPixmap> frames;
  std::vector<QPoint> places;
  for (int i = 0; i < kSteps; ++i) {
    ring.step();
    frames.push_back(ring.view.currentFrame());
    places.push_back(ring.view.strokeBounds().topLeft());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    QPainter painter(&ring.target);
    painter.drawPixmap(places[i], frames[i]);
    painter.end();
    i = (i + 1) % frames.size();
    benchmark::DoNotOptimize(ring.target.constBits());
  }
}

BENCHMARK(BM_ViewStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrokeStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareBlit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return run_offscreen_qt_interleaved(argc, argv, 5); }
