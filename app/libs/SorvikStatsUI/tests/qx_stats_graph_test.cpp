#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/libs/SorvikStatsUI/qx_stats_graph.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"

namespace app::stats_ui {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 100 × 70 points: grid lines every 10 points; the labels sit at the right edge.
QXStatsGraph fixture(const std::vector<double>& values, double maximum, double scale = 1) {
  return {.width = 100,
          .height = 70,
          .scale = scale,
          .series = {{values, QColor(Qt::red)}},
          .edgeLabels = true,
          .formatter = latencyText,
          .maximum = maximum};
}

int grey(const QImage& image, int x, int y) { return image.pixelColor(x, y).green(); }

// The ground: 0.22 grey at 0.85 over black.
constexpr int kGround = 48;

TEST(StatsGraph, SeriesOverGridWithAGapAtNaN) {
  const std::vector<double> values = {10, kNaN, 30, 20};
  const QImage image = QXDrawStatsGraph(fixture(values, 40));
  ASSERT_EQ(image.size(), QSize(100, 70));
  EXPECT_NEAR(grey(image, 30, 5), kGround, 1);
  // Grid rows at 10, 20, ... 60 points from the bottom are lighter than the ground.
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_GT(grey(image, 5, 70 - 10 * k), kGround + 10);
    EXPECT_NEAR(grey(image, 5, 70 - 10 * k + 4), kGround, 1);
  }
  // Without the NaN sample the line runs straight from (0, 17.5) to (50, 52.5): at x 25, y 35.
  const QColor onGap = image.pixelColor(25, 70 - 35);
  EXPECT_GT(onGap.red(), 200);
  EXPECT_LT(onGap.green(), 90);
  // The last sample holds to the right edge at 20 / 40 of the height.
  EXPECT_GT(image.pixelColor(88, 70 - 35).red(), 200);
  // No point was made for the NaN at x 25 on the floor.
  EXPECT_NEAR(grey(image, 25, 68), kGround, 1);
  // Labels: white text at the right, nothing at the left.
  bool white = false;
  for (int x = 60; x < 100 && !white; ++x) {
    for (int y = 0; y < 70 && !white; ++y) white = image.pixelColor(x, y).lightness() > 200 && image.pixelColor(x, y).red() < 250;
  }
  EXPECT_TRUE(white);
}

TEST(StatsGraph, DevicePixelRatioSizesTheImage) {
  const std::vector<double> values = {10, 30};
  const QImage image = QXDrawStatsGraph(fixture(values, 40, 2));
  EXPECT_EQ(image.size(), QSize(200, 140));
  EXPECT_EQ(image.devicePixelRatio(), 2.0);
  EXPECT_EQ(image.hasAlphaChannel(), false);
  // The grid line at 10 points from the bottom lies on device row 120.
  EXPECT_GT(grey(image, 10, 120), kGround + 10);
  EXPECT_NEAR(grey(image, 10, 125), kGround, 1);
}

TEST(StatsGraph, AZeroMaximumDrawsGroundGridAndLabelsOnly) {
  const std::vector<double> values = {0, 0, 0, 0};
  const QImage image = QXDrawStatsGraph(fixture(values, 0));
  ASSERT_EQ(image.size(), QSize(100, 70));
  // A series at 0 would lie on the bottom edge.
  for (int x = 0; x < 50; x += 5) EXPECT_NEAR(grey(image, x, 69), kGround, 1) << x;
  EXPECT_GT(grey(image, 5, 60), kGround + 10);
  int red = 0;
  for (int x = 0; x < 100; ++x) {
    for (int y = 0; y < 70; ++y) red += image.pixelColor(x, y).red() > image.pixelColor(x, y).green() + 50 ? 1 : 0;
  }
  EXPECT_EQ(red, 0);
}

}  // namespace
}  // namespace app::stats_ui
