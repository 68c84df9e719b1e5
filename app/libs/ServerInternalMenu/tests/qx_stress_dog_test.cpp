/*
 * Runs the window controller's network and selection tests on a manually advanced queue, so many
 * seconds of timer work pass without real waiting. The fixture hands the controller callbacks that
 * record connectivity switches with their virtual time, chosen sizes, system log texts and log
 * lines. A case starts a test, advances the queue and compares the records with the expected
 * sequence.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/libs/ServerInternalMenu/qx_stress_dog_window_controller.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::server_internal_menu {
namespace {

using namespace std::chrono_literals;

class StressDogTest : public ::testing::Test {
 protected:
  // Milliseconds since the start on the virtual clock.
  long now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(queue_->clock()->now() - start_).count();
  }

  // Declared first because members are initialised in order: start_ reads this queue's clock and
  // dog_ receives the queue.
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::Instant start_ = queue_->clock()->now();
  std::vector<std::pair<long, bool>> connectivity_;
  std::vector<CGSize> sizes_;
  std::vector<std::string> syslog_;
  framework::foundation::testing::LogRecorder log_;
  // Declared last, so it is destroyed first, while the vectors its callbacks write to still exist.
  QXStressDogWindowController dog_{{
      .mainQueue = queue_,
      .setConnectivityEnabled = [this](bool enabled) { connectivity_.emplace_back(now(), enabled); },
      .selectClientSize = [this](CGSize size) { sizes_.push_back(size); },
      .systemLog = [this](const char* text) { syslog_.emplace_back(text); },
      .log = log_.sink(),
  }};
};

TEST_F(StressDogTest, NetworkTestDropsConnectivityForATenthInEachSixSeconds) {
  dog_.networkTestStart();
  // The second start must not add a second timer, or the list below would hold extra switches.
  dog_.networkTestStart();
  // Ends exactly on the third restore. The drops come at 6000, 12000 and 18000, so the period runs
  // from the start and not from the last restore.
  queue_->advance(18100ms);
  EXPECT_EQ(connectivity_, (std::vector<std::pair<long, bool>>{
                               {6000, false}, {6100, true}, {12000, false}, {12100, true}, {18000, false}, {18100, true}}));
  EXPECT_EQ(syslog_, (std::vector<std::string>{"Yo", "Yo", "Yo"}));
  EXPECT_EQ(log_.count("QXConnectivity enabled=NO"), 3u);
  EXPECT_EQ(log_.count("QXConnectivity enabled=YES"), 3u);
  for (const auto& line : log_.lines()) EXPECT_EQ(line.level, framework::foundation::QXLogLevel::Info);
}

TEST_F(StressDogTest, StoppingInsideTheTenthStillRestoresConnectivity) {
  dog_.networkTestStart();
  // Falls between the drop at 6000 and the restore due at 6100.
  queue_->advance(6050ms);
  dog_.networkTestStop();
  // Reaches 26050, past 12000, 18000 and 24000, so a timer that survived the stop would show up.
  queue_->advance(20s);
  EXPECT_EQ(connectivity_, (std::vector<std::pair<long, bool>>{{6000, false}, {6100, true}}));
  EXPECT_FALSE(dog_.networkTestRunning());
}

TEST_F(StressDogTest, SelectionSizesAlternateOnACounterThatIsNeverReset) {
  // The counter is static and may have been moved by an earlier case, so the expectations are
  // relative to its present value.
  const std::uint32_t first = QXStressDogWindowController::selectionStepCounter();
  const auto sizeFor = [](std::uint32_t counter) { return counter % 2 == 0 ? CGSize{1200, 900} : CGSize{400, 300}; };
  dog_.orivaneTestStart();
  queue_->advance(3s);
  dog_.orivaneTestStop();
  queue_->advance(5s);
  dog_.orivaneTestStart();
  queue_->advance(1s);
  ASSERT_EQ(sizes_.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(sizes_[i], sizeFor(first + i)) << i;
  EXPECT_NE(sizes_[0], sizes_[1]);
  EXPECT_EQ(QXStressDogWindowController::selectionStepCounter(), first + 4);
  EXPECT_EQ(syslog_.size(), 4u);
  EXPECT_TRUE(connectivity_.empty());
}

TEST_F(StressDogTest, ButtonsAndHighlightsFollowEachTestOnItsOwn) {
  EXPECT_TRUE(dog_.networkStartButton()->isEnabled());
  EXPECT_FALSE(dog_.networkStopButton()->isEnabled());
  dog_.networkStartButton()->click();
  dog_.orivaneStartButton()->click();
  EXPECT_TRUE(dog_.networkLabel()->autoFillBackground());
  EXPECT_TRUE(dog_.orivaneLabel()->autoFillBackground());
  EXPECT_FALSE(dog_.orivaneStartButton()->isEnabled());
  EXPECT_TRUE(dog_.orivaneStopButton()->isEnabled());

  dog_.orivaneStopButton()->click();
  EXPECT_FALSE(dog_.orivaneLabel()->autoFillBackground());
  // Stopping turns off only the background fill; the palette keeps its red.
  EXPECT_EQ(dog_.orivaneLabel()->palette().color(QPalette::Window), QColor(Qt::red)) << "the colour stays";
  EXPECT_TRUE(dog_.orivaneStartButton()->isEnabled());
  EXPECT_FALSE(dog_.orivaneStopButton()->isEnabled());
  EXPECT_TRUE(dog_.networkLabel()->autoFillBackground());
  EXPECT_TRUE(dog_.networkTestRunning());
  EXPECT_FALSE(dog_.orivaneTestRunning());
  dog_.orivaneTestStop();  // a second stop changes nothing
  EXPECT_TRUE(dog_.orivaneStartButton()->isEnabled());
}

}  // namespace
}  // namespace app::server_internal_menu
