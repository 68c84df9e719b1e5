// One tick's drawing of the statistics window: its two graphs at 560 × 120 points (scale 1 and 2)
// over full 201-sample histories, beside QImage::fill of two images of the same size and format.
#include <benchmark/benchmark.h>

#include <QtGui/QGuiApplication>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "../interleaved_repetitions.h"
#include "app/libs/SorvikStatsUI/qx_stats_graph.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"

namespace {

using namespace app::stats_ui;

// Taken from the window controller, so the images measured here follow the size it gives its
// graphs.
constexpr double kWidth = QXStatsWindowController::kGraphWidth;
constexpr double kHeight = QXStatsWindowController::kGraphHeight;

// A sine sampled in steps of 0.2 radians that stays within base ± swing: history(12, 4, 0) runs
// between 8 and 16. The phase shifts the curve by whole samples, so series drawn together do not
// coincide.
std::vector<double> history(double base, double swing, int phase) {
  std::vector<double> values;
  for (int i = 0; i < 201; ++i) values.push_back(base + swing * std::sin((i + phase) * 0.2));
  return values;
}

void BM_FillTwoImages(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  for (auto _ : state) {
    for (int graph = 0; graph < 2; ++graph) {
      // Created anew for each graph, so the baseline pays for allocation as well as filling. At
      // scale 2 the image is 1120 × 240 pixels.
      QImage image(static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale), QImage::Format_RGB32);
      image.setDevicePixelRatio(scale);
      image.fill(Qt::black);
      benchmark::DoNotOptimize(image.constBits());
    }
  }
}

// The histories are built before the loop, so only drawing is timed. Each maximum is the highest
// value its series can reach: 12 + 4 = 16 for latency, 4e6 + 2e5 = 4.2e6 for throughput.
void BM_DrawTickGraphs(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  const auto raw = history(12, 4, 0);
  const auto smoothed = history(11, 2, 3);
  const auto measured = history(3e6, 1e6, 1);
  const auto smoothedThroughput = history(2.5e6, 5e5, 5);
  const auto metered = history(4e6, 2e5, 7);
  for (auto _ : state) {
    QImage latency = QXDrawStatsGraph({.width = kWidth, .height = kHeight, .scale = scale,
                                       .series = {{raw, rawSeriesColour()}, {smoothed, smoothedSeriesColour()}},
                                       .edgeLabels = true, .formatter = latencyText, .maximum = 16});
    QImage throughput = QXDrawStatsGraph({.width = kWidth, .height = kHeight, .scale = scale,
                                          .series = {{measured, rawSeriesColour()},
                                                     {smoothedThroughput, smoothedSeriesColour()},
                                                     {metered, meteredSeriesColour()}},
                                          .edgeLabels = false, .formatter = throughputText, .maximum = 4.2e6});
    benchmark::DoNotOptimize(latency.constBits());
    benchmark::DoNotOptimize(throughput.constBits());
  }
}

// The argument is the scale, read back through state.range(0).
BENCHMARK(BM_FillTwoImages)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawTickGraphs)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, since Qt picks its platform plugin there. The 0 keeps
  // a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication application(argc, argv);
  return run_interleaved(argc, argv, 5);
}
