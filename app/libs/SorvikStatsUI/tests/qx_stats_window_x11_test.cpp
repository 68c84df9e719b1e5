// The statistics window as a real X window: mapped where it was put, black around two grey graphs.
#include <gtest/gtest.h>

#include <memory>

#include "app/libs/InterfaceHelpers/tests/window_screenshot.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"

namespace app::stats_ui {
namespace {

struct SteadyFigures : QXStatsWindowControllerDelegate {
  QXStatsFigures dataForStatsWindowController(QXStatsWindowController&) override {
    return {{"lastRtt", 0.012}, {"rtt", 0.010}, {"measuredLastThroughput", 3e6}, {"measuredThroughput", 2.5e6},
            {"meteredThroughput", 4e6}};
  }
  void statsWindowControllerDidClose(QXStatsWindowController&) override {}
};

TEST(StatsWindowX11, OpensAsAFramelessBlackWindowWithItsGraphs) {
  auto figures = std::make_shared<SteadyFigures>();
  QXStatsWindowController controller(figures);
  controller.window()->move(40, 30);
  controller.showWindow();
  QTest::qWait(200);  // a few ticks of the real timer
  const QImage shot = interface_helpers::testing::screenshotOf(*controller.window(), "stats_window");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), controller.window()->size());
  EXPECT_GT(controller.rttData().size(), 1u);
  // The margin is the window's black; inside the latency graph the grey ground shows.
  EXPECT_LT(shot.pixelColor(2, 2).lightness(), 10);
  const QPoint graph = controller.rttGraphView()->mapTo(controller.window(), QPoint(20, 10));
  const QColor ground = shot.pixelColor(graph);
  EXPECT_NEAR(ground.green(), 48, 6) << ground.name().toStdString();
  controller.closeButtonAction();
}

}  // namespace
}  // namespace app::stats_ui
