/*
 * Checks the window controller through its accessors and a fake delegate that serves preset
 * figures and logs the calls it gets. Ticks are made by calling newData() directly. The
 * controller's own timer also runs, but it fires only when the event loop is processed, so tests
 * that never do so can count samples exactly. Button clicks and closes act synchronously and can
 * be checked on the next line.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "app/libs/InterfaceHelpers/tests/text_contrast.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"

namespace app::stats_ui {
namespace {

struct FakeDelegate : QXStatsWindowControllerDelegate {
  QXStatsFigures figures;
  // Notices in order of arrival, so a test can check sequence and number at once. Requests for
  // figures are not logged.
  std::vector<std::string> calls;

  QXStatsFigures dataForStatsWindowController(QXStatsWindowController&) override { return figures; }
  void statsWindowControllerDidClose(QXStatsWindowController&) override { calls.push_back("close"); }
  void statsWindowControllerDidStartRecording(QXStatsWindowController&) override { calls.push_back("start"); }
  void statsWindowControllerDidStopRecording(QXStatsWindowController&) override { calls.push_back("stop"); }
};

class StatsWindowTest : public ::testing::Test {
 protected:
  void ticks(int count) {
    for (int i = 0; i < count; ++i) controller_.newData();
  }

  // Declared before controller_, which is built from it. The controller holds it only weakly, so
  // this pointer is what keeps the delegate alive through a test.
  std::shared_ptr<FakeDelegate> delegate_ = std::make_shared<FakeDelegate>();
  QXStatsWindowController controller_{delegate_};
};

// The window with figures in: every text readable against its ground.
TEST_F(StatsWindowTest, TheWindowCanBeRead) {
  delegate_->figures = {{"lastRtt", 0.01}, {"rtt", 0.02}, {"measuredLastThroughput", 1000},
                        {"measuredThroughput", 2000}, {"meteredThroughput", 3000}};
  controller_.showWindow();
  ticks(20);
  // Lets pending layout and paint events run before the window is examined. The real timer may add
  // ticks here, so this test asserts no sample count.
  QCoreApplication::processEvents();
  interface_helpers::testing::expectReadable(*controller_.window(), "menu-statistics", SCREENSHOT_DIR);
}

TEST_F(StatsWindowTest, HistoriesStopAt201Samples) {
  delegate_->figures = {{"lastRtt", 0.01}, {"rtt", 0.02}, {"measuredLastThroughput", 1000},
                        {"measuredThroughput", 2000}, {"meteredThroughput", 3000}};
  // The most a history can hold: the 201st tick finds 200 samples, which is not over the limit,
  // and drops nothing.
  ticks(201);
  EXPECT_EQ(controller_.rttData().size(), 201u);
  // Each of these drops one sample and adds one, so after 300 ticks the size is unchanged.
  ticks(99);
  for (const auto* history : {&controller_.rttData(), &controller_.smoothedRttData(),
                              &controller_.measuredThroughputData(), &controller_.smoothedThroughputData(),
                              &controller_.meteredThroughputData()}) {
    EXPECT_EQ(history->size(), 201u);
  }
  EXPECT_DOUBLE_EQ(controller_.rttData().back(), 10.0);
  EXPECT_DOUBLE_EQ(controller_.smoothedRttData().back(), 20.0);
  EXPECT_EQ(controller_.currentLatencyLabel()->text(), QStringLiteral("10.00 ms"));
  EXPECT_EQ(controller_.currentSmoothedLatencyLabel()->text(), QStringLiteral("20.00 ms"));
  // 3000 bytes per second is 3 KB/s, and times eight 24 Kbps; the text has two lines.
  EXPECT_EQ(controller_.currentMeteredThroughputLabel()->text(), QStringLiteral("3 KB/s\n24 Kbps"));
  EXPECT_TRUE(controller_.timerActive());
}

TEST_F(StatsWindowTest, AnAllZeroHistoryKeepsTheLastTop) {
  delegate_->figures = {{"lastRtt", 0.05}, {"meteredThroughput", 4000}};
  ticks(3);
  EXPECT_DOUBLE_EQ(controller_.maximumGraphedLatency(), 50.0);
  EXPECT_DOUBLE_EQ(controller_.maximumGraphedMeteredThroughput(), 4000.0);
  delegate_->figures = {};
  // More than the 201 samples kept, so the three non-zero ones are gone and the maxima can only
  // come from the earlier ticks. The zero at the front confirms it.
  ticks(250);
  EXPECT_DOUBLE_EQ(controller_.rttData().front(), 0.0);
  EXPECT_DOUBLE_EQ(controller_.maximumGraphedLatency(), 50.0);
  EXPECT_DOUBLE_EQ(controller_.maximumGraphedMeteredThroughput(), 4000.0);
}

TEST_F(StatsWindowTest, ThroughputTopFollowsTheMeteredSamples) {
  // The measured rates lie above the metered one on purpose: a maximum taken over all three series
  // would give 2e6.
  delegate_->figures = {{"measuredLastThroughput", 2e6}, {"measuredThroughput", 1.5e6}, {"meteredThroughput", 1e6}};
  ticks(2);
  EXPECT_DOUBLE_EQ(controller_.maximumGraphedMeteredThroughput(), 1e6);
  delegate_->figures["lastRtt"] = 0.004;
  // Half the earlier rate, while the two samples of 1e6 are still in the history and keep the
  // maximum up.
  delegate_->figures["meteredThroughput"] = 5e5;
  ticks(1);
  EXPECT_DOUBLE_EQ(controller_.maximumGraphedMeteredThroughput(), 1e6) << "the largest in the history";
  // The first two ticks had no "lastRtt" and stored 0, so the history is 0, 0, 4.
  EXPECT_DOUBLE_EQ(controller_.maximumGraphedLatency(), 4.0) << "the raw latency's";
  // The image is measured in device pixels, so this equality holds at a pixel ratio of 1.
  EXPECT_EQ(controller_.meterGraphView()->contents().size(),
            QSize(QXStatsWindowController::kGraphWidth, QXStatsWindowController::kGraphHeight));
}

TEST_F(StatsWindowTest, RecordingButtonTwiceStartsAndStops) {
  EXPECT_EQ(controller_.recordingButton()->text(), QStringLiteral("Start Recording"));
  controller_.recordingButton()->click();
  EXPECT_TRUE(controller_.recording());
  EXPECT_EQ(controller_.recordingButton()->text(), QStringLiteral("Stop Recording"));
  controller_.recordingButton()->click();
  EXPECT_FALSE(controller_.recording());
  EXPECT_EQ(controller_.recordingButton()->text(), QStringLiteral("Start Recording"));
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(StatsWindowTest, CloseStopsTheTimerAndTellsTheDelegate) {
  controller_.showWindow();
  controller_.closeButtonAction();
  EXPECT_FALSE(controller_.timerActive());
  EXPECT_FALSE(controller_.window()->isVisible());
  // Comparing the whole list also proves that a close is reported just once.
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"close"});
}

TEST(StatsWindow, WithoutDelegateTicksReadZero) {
  // The default delegate is an empty weak pointer, so locking it yields null and the tick stores
  // zeros. The maximum then stays at its initial 0, and no series is drawn.
  QXStatsWindowController controller;
  controller.newData();
  EXPECT_EQ(controller.currentThroughputLabel()->text(), QStringLiteral("Zero KB/s\nZero Kbps"));
  EXPECT_DOUBLE_EQ(controller.maximumGraphedLatency(), 0.0);
}

TEST(StatsWindow, WindowIsFramelessOnTopAndTranslucent) {
  // Flags and attributes are set in the constructor, so the window need not be shown.
  QXStatsWindow window;
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
}

}  // namespace
}  // namespace app::stats_ui
