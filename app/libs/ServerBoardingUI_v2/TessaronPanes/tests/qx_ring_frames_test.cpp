// The waiting ring's kept frames on the offscreen platform with the recording presenter: after a
// cycle through Qt every step comes round as a kept frame, and each change that alters what lies
// in the ring's place (its colour, its offset, the doghead over it, the view's size, the view
// hidden and shown) drops them: the next step repaints the whole view through Qt, the cycle after
// keeps the frames afresh, and the one after shows them with the new look. The pixels themselves
// are checked on a real X server (ring_frames_x11_test.cpp).
#include <gtest/gtest.h>

#include <QtGui/QPaintEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_discovery_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "platform/windowing/recording_frame_presenter.h"

namespace app::server_boarding::tessaron_panes {
namespace {

using namespace std::chrono_literals;
using platform::windowing::RecordingFramePresenter;

// The regions of the paint events the watched widget receives.
class Paints final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
  std::vector<QRegion> regions;
};

struct Change {
  std::string name;
  std::function<void(QXDiscoveryViewController&)> apply;
};
void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class RingFrames : public testing::PanesTest, public ::testing::WithParamInterface<Change> {
 protected:
  void SetUp() override {
    PanesTest::SetUp();
    pane = std::make_shared<QXDiscoveryViewController>(studioDiscoveryEnvironment());
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane->view());
    window->setFixedSize(650, 400);
    ring = pane->radioSignalView();
    ring->setFramePresenters([this](QWidget& top) {
      auto made = std::make_unique<RecordingFramePresenter>(top.width(), top.height());
      presenter = made.get();
      return made;
    });
    window->show();
    QApplication::processEvents();
    ring->stopAnimation();
    ring->startAnimation();
  }
  void TearDown() override {
    pane->shutdown();
    window.reset();
    pane.reset();
    PanesTest::TearDown();
  }
  void steps(int count) {
    for (int i = 0; i < count; ++i) {
      queue->advance(40ms);
      QApplication::processEvents();
    }
  }

  std::shared_ptr<QXDiscoveryViewController> pane;
  std::unique_ptr<QWidget> window;
  QXRadioSignalView* ring = nullptr;
  RecordingFramePresenter* presenter = nullptr;
};

TEST_P(RingFrames, AChangeInTheRingsPlaceDropsTheFramesAndRepaintsTheWholeViewOnce) {
  steps(100);
  ASSERT_NE(presenter, nullptr) << "a presenter for the window";
  ASSERT_EQ(ring->frames().framesKept(), 100u);
  ASSERT_EQ(ring->frames().framesShown(), 0);
  steps(100);
  ASSERT_EQ(ring->frames().framesShown(), 100) << "a cycle of kept frames";
  ASSERT_EQ(presenter->shown.size(), 100u);

  GetParam().apply(*pane);
  QApplication::processEvents();
  Paints paints;
  ring->installEventFilter(&paints);
  steps(1);
  EXPECT_EQ(ring->frames().framesShown(), 100) << "the step after the change went through Qt";
  ASSERT_FALSE(paints.regions.empty());
  QRegion painted;
  for (const QRegion& region : paints.regions) painted += region;
  EXPECT_TRUE(painted.contains(ring->rect())) << "the whole view, where kept frames were shown";
  steps(99);
  EXPECT_EQ(ring->frames().framesShown(), 100) << "the cycle after the change is kept afresh";
  EXPECT_EQ(ring->frames().framesKept(), 100u);
  steps(100);
  EXPECT_EQ(ring->frames().framesShown(), 200) << "and then shown";
}

QLabel* doghead(QXDiscoveryViewController& pane) { return pane.view()->findChild<QLabel*>("dogheadImageView"); }

INSTANTIATE_TEST_SUITE_P(
    Changes, RingFrames,
    ::testing::Values(
        Change{"Colour", [](QXDiscoveryViewController& pane) { pane.radioSignalView()->setSignalColor(QColor(20, 200, 90)); }},
        Change{"Offset", [](QXDiscoveryViewController& pane) { pane.radioSignalView()->setCenterOffset({3, 2}); }},
        Change{"Doghead",
               [](QXDiscoveryViewController& pane) {
                 QPixmap green(80, 80);
                 green.fill(QColor(0, 200, 0));
                 doghead(pane)->setPixmap(green);
               }},
        Change{"Size", [](QXDiscoveryViewController& pane) { pane.radioSignalView()->resize(190, 190); }},
        Change{"HiddenAndShown",
               [](QXDiscoveryViewController& pane) {
                 pane.radioSignalView()->hide();
                 QApplication::processEvents();
                 pane.radioSignalView()->show();
               }}),
    [](const ::testing::TestParamInfo<Change>& info) { return info.param.name; });

}  // namespace
}  // namespace app::server_boarding::tessaron_panes
