// The waiting ring's kept frames on a real X server (a private Xvfb, no window manager), in an
// opaque window, a see-through one, and one built as the onboarding window is (see-through, its
// rounded content and layer views round the pane): a cycle through Qt's repaint and then a cycle of kept frames
// leave the same pixels on the X window at every step, read back from the server; a kept cycle
// sends the view no paint and wakes Qt's X event thread no more than a still window does (Qt's
// own repaint wakes it at each step for the shared-memory completion); and a change over the ring
// (the doghead's picture) shows at every step after it, instead of the kept frames' older one.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/qguiapplication_platform.h>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_content_view.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_layer_view.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_discovery_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "tests/support/process_threads.h"

namespace app::server_boarding::tessaron_panes {
namespace {

using namespace std::chrono_literals;

xcb_connection_t* qtConnection() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

long eventThreadSwitches() { return test_support::threadSwitches("QXcbEventQueue").value_or(-1); }

// The drawing edition's red ring, which shows on the pane's light ground.
constexpr QXBoardingEdition kRedRingEdition{false, true, false};

// Counts the paint events Qt sends the ring on screen, not those of renderings into a frame.
class Paints final : public QObject {
 public:
  explicit Paints(const QXRadioSignalView& ring) : ring_(ring) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !ring_.frames().rendering()) ++paints;
    return false;
  }
  int paints = 0;

 private:
  const QXRadioSignalView& ring_;
};

enum class Kind { Opaque, SeeThrough, Onboarding };
std::string nameOf(Kind kind) {
  return kind == Kind::Opaque ? "Opaque" : kind == Kind::SeeThrough ? "SeeThrough" : "Onboarding";
}
void PrintTo(Kind kind, std::ostream* out) { *out << nameOf(kind); }

class RingFramesX11 : public testing::PanesTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    PanesTest::SetUp();
    if (qtConnection() == nullptr) GTEST_SKIP() << "not on X";
    pane = std::make_shared<QXDiscoveryViewController>(studioDiscoveryEnvironment());
    window = std::make_unique<QWidget>();
    if (GetParam() != Kind::Opaque) window->setAttribute(Qt::WA_TranslucentBackground);
    if (GetParam() == Kind::Onboarding) {
      window->setFixedSize(920, 550);
      auto* content = new QXSplashContentView(window.get());
      content->setGeometry(window->rect());
      auto* layer = new QXSplashLayerView(content);
      layer->setGeometry(content->rect());
      layer->setCornerRadius(6);
      layer->setLayerBackgroundColor(QColor(40, 40, 44));
      pane->view()->setParent(layer);
      pane->view()->setGeometry(135, 75, 650, 400);
    } else {
      auto* layout = new QVBoxLayout(window.get());
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(pane->view());
      window->setFixedSize(650, 400);
    }
    window->move(40, 40);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    pump(300ms);
    ring = pane->radioSignalView();
    // From the smallest ring, with no frame kept.
    ring->stopAnimation();
    ring->startAnimation();
  }
  void TearDown() override {
    if (pane) pane->shutdown();
    window.reset();
    pane.reset();
    PanesTest::TearDown();
  }

  void step() {
    queue->advance(40ms);
    QApplication::processEvents();
  }
  // A step through Qt, once Qt has painted it (it paints a few milliseconds after it is asked).
  void stepThroughQt(Paints& paints) {
    const int before = paints.paints;
    step();
    for (int wait = 0; wait < 500 && paints.paints == before; ++wait) QTest::qWait(2);
  }
  // Each step's pixels through Qt's repaint over one cycle from the smallest ring.
  std::vector<std::vector<std::uint32_t>> paintedCycle() {
    Paints paints(*ring);
    ring->installEventFilter(&paints);
    std::vector<std::vector<std::uint32_t>> painted;
    for (int i = 0; i < 100; ++i) {
      stepThroughQt(paints);
      painted.push_back(onScreen());
    }
    ring->removeEventFilter(&paints);
    return painted;
  }

  // The ring view's pixels on the X window once the server has done all asked of it.
  std::vector<std::uint32_t> onScreen() {
    xcb_connection_t* connection = qtConnection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    const QPoint at = ring->mapTo(window.get(), QPoint());
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(window->winId()),
                      static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y()),
                      static_cast<std::uint16_t>(ring->width()), static_cast<std::uint16_t>(ring->height()), ~0u),
        nullptr);
    std::vector<std::uint32_t> pixels;
    if (image == nullptr) return pixels;
    pixels.resize(static_cast<std::size_t>(ring->width() * ring->height()));
    std::memcpy(pixels.data(), xcb_get_image_data(image), std::min<std::size_t>(pixels.size() * 4, xcb_get_image_data_length(image)));
    // A 24-bit window's fourth byte holds nothing.
    if (image->depth == 24)
      for (std::uint32_t& pixel : pixels) pixel &= 0x00FFFFFFu;
    std::free(image);
    return pixels;
  }
  std::uint32_t onScreenAt(const std::vector<std::uint32_t>& pixels, QPoint inRing) const {
    return pixels[static_cast<std::size_t>(inRing.y() * ring->width() + inRing.x())] & 0x00FFFFFFu;
  }

  ScopedBoardingEdition edition{kRedRingEdition};
  std::shared_ptr<QXDiscoveryViewController> pane;
  std::unique_ptr<QWidget> window;
  QXRadioSignalView* ring = nullptr;
};

TEST_P(RingFramesX11, AKeptCycleShowsWhatQtPaintedWithNoPaintAndNoEvent) {
  ASSERT_GE(eventThreadSwitches(), 0) << "Qt's X event thread";
  // Through Qt's repaint: the screen's truth for each step of the cycle.
  const std::vector<std::vector<std::uint32_t>> painted = paintedCycle();
  EXPECT_EQ(ring->frames().framesShown(), 0);
  EXPECT_EQ(ring->frames().framesKept(), 100u);
  ASSERT_GE(std::set<std::vector<std::uint32_t>>(painted.begin(), painted.end()).size(), 30u)
      << "the ring shows, round the doghead, in most steps";
  // A kept cycle with nothing read back (a reply wakes the event thread too).
  Paints paints(*ring);
  ring->installEventFilter(&paints);
  const long switches = eventThreadSwitches();
  for (int i = 0; i < 100; ++i) step();
  EXPECT_EQ(ring->frames().framesShown(), 100);
  EXPECT_EQ(paints.paints, 0);
  EXPECT_LE(eventThreadSwitches() - switches, 4) << "a still window's stray wakes at most";
  // A kept cycle read back step by step.
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    step();
    ASSERT_EQ(ring->frames().framesShown(), 101 + i);
    ASSERT_TRUE(onScreen() == painted[static_cast<std::size_t>(i)]) << "the kept frame shows what Qt painted";
  }
}

// An expose (here sent as the server sends one when the window is uncovered and holds no copy of
// what was there) makes Qt show what it holds, which is older than the kept frames shown since.
TEST_P(RingFramesX11, AnExposeAfterKeptStepsShowsTheCurrentStep) {
  const std::vector<std::vector<std::uint32_t>> painted = paintedCycle();
  for (int i = 0; i < 50; ++i) step();
  ASSERT_EQ(ring->frames().framesShown(), 50);
  // Qt last painted the cycle's last step, the empty ring.
  ASSERT_FALSE(painted[49] == painted[99]);
  xcb_connection_t* connection = qtConnection();
  const QPoint at = ring->mapTo(window.get(), QPoint());
  xcb_expose_event_t expose{};
  expose.response_type = XCB_EXPOSE;
  expose.window = static_cast<xcb_window_t>(window->winId());
  expose.x = static_cast<std::uint16_t>(at.x());
  expose.y = static_cast<std::uint16_t>(at.y());
  expose.width = static_cast<std::uint16_t>(ring->width());
  expose.height = static_cast<std::uint16_t>(ring->height());
  xcb_send_event(connection, 0, expose.window, XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char*>(&expose));
  xcb_flush(connection);
  QTest::qWait(200);
  EXPECT_TRUE(onScreen() == painted[49]) << "the fiftieth step, not Qt's older copy";
  step();
  EXPECT_TRUE(onScreen() == painted[50]);
}

TEST_P(RingFramesX11, ADogheadChangedOverTheRingShowsAtEveryStepAfter) {
  for (int i = 0; i < 200; ++i) step();
  ASSERT_GT(ring->frames().framesShown(), 0);
  auto* doghead = pane->view()->findChild<QLabel*>("dogheadImageView");
  ASSERT_NE(doghead, nullptr);
  QPixmap green(doghead->size());
  green.fill(QColor(0, 200, 0));
  doghead->setPixmap(green);
  QTest::qWait(50);
  const int shownBefore = ring->frames().framesShown();
  const QPoint centre = ring->mapFrom(window.get(), doghead->mapTo(window.get(), doghead->rect().center()));
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    step();
    ASSERT_EQ(onScreenAt(onScreen(), centre), 0x0000C800u) << "the new doghead, not a kept frame's";
  }
  EXPECT_EQ(ring->frames().framesShown(), shownBefore) << "the cycle after the change went through Qt";
  for (int i = 0; i < 100; ++i) step();
  EXPECT_GT(ring->frames().framesShown(), shownBefore) << "kept afresh";
  EXPECT_EQ(onScreenAt(onScreen(), centre), 0x0000C800u);
}

INSTANTIATE_TEST_SUITE_P(Windows, RingFramesX11, ::testing::Values(Kind::Opaque, Kind::SeeThrough, Kind::Onboarding),
                         [](const ::testing::TestParamInfo<Kind>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace app::server_boarding::tessaron_panes
