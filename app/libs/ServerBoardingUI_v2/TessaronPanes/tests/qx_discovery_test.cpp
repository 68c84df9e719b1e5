/*
 * Drives a whole discovery pane, or its ring view alone, on the fixture's hand-moved queue and
 * checks what is drawn, shown and stopped. Edition, link state and shop settings that a test wants
 * are put in place before make builds the pane over them, because the pane reads them while it is
 * set up. Time then moves by advance, with one ring step every 40 ms. Repaint tests also call
 * processEvents after a step, since advancing the queue does not deliver Qt's paint events.
 * Pictures of the ring are compared at equal points of its 100-step cycle, so that its growth does
 * not count as a difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <QtGui/QImage>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QPen>
#include <QtGui/QRegion>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_discovery_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "app/libs/SharedUI/Store/tessa_store_controller.h"
#include "app/libs/StateSync/state_sync_observation.h"
#include "platform/systemconfiguration/recording_wifi_reachability.h"

namespace app::server_boarding::tessaron_panes {
namespace {

using namespace std::chrono_literals;
using platform::corewlan::FixedWifiClient;
using Ring = QXRadioSignalView::Ring;

constexpr QXBoardingEdition kDrawing{false, true, false};
constexpr QXBoardingEdition kVexa{false, false, true};

// Radius and line width grow in proportion to the step while alpha falls, all over 99 steps: step
// 50 gives radius 62 * 50 / 99, about 31.3, width about 15.2 and alpha about 0.49. Step 99 is the
// full ring, wholly faded, and step 100 is an opaque ring of no size, so the jump back is not
// seen.
TEST(RadioSignalRing, StepsOfOneCycle) {
  const struct {
    std::int64_t step;
    Ring ring;
  } cases[] = {
      {1, {62.0 / 99, 30.0 / 99, 1 - 1.0 / 99}},
      {50, {62.0 * 50 / 99, 30.0 * 50 / 99, 1 - 50.0 / 99}},
      {99, {62, 30, 0}},
      {100, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    const Ring ring = QXRadioSignalView::ringAtStep(c.step, false);
    EXPECT_DOUBLE_EQ(ring.radius, c.ring.radius) << c.step;
    EXPECT_DOUBLE_EQ(ring.lineWidth, c.ring.lineWidth) << c.step;
    EXPECT_DOUBLE_EQ(ring.alpha, c.ring.alpha) << c.step;
  }
  // Passing true spreads the same growth over 999 steps, so step 500 is only about half way, at a
  // radius near 31.03.
  EXPECT_DOUBLE_EQ(QXRadioSignalView::ringAtStep(500, true).radius, 62.0 * 500 / 999);
}

// Holds the fakes a pane is built on. They are shared pointers that the pane's closures copy, so a
// test can change the link or reachability after the pane exists and the pane sees the change.
class DiscoveryTest : public testing::PanesTest {
 protected:
  // Builds a pane that has finished its set-up. An empty interface stands for a machine without a
  // Wi-Fi interface. Panes made in one test share the link flag and the reachability recorder, so
  // a test that makes several shuts each down before the next.
  std::shared_ptr<QXDiscoveryViewController> make(std::optional<std::string> interface, std::string ssid,
                                                   bool limitReached = false) {
    QXDiscoveryEnvironment env;
    env.panes = paneEnvironment();
    env.wifi = std::make_shared<FixedWifiClient>(std::move(interface), std::move(ssid), 144.0);
    // Copies the pointer, not the flag, so a later write to *linkUp is what the pane reads at its
    // next look.
    env.linkUp = [up = linkUp](const std::string&) { return *up; };
    // Hands out the one recorder instead of a new object, which lets the test fire link events and
    // count stops on the very object the pane uses.
    env.makeReachability = [reachability = reachability] { return reachability; };
    env.displayLimitReached = [limitReached] { return limitReached; };
    env.store = store_;
    auto pane = std::make_shared<QXDiscoveryViewController>(env);
    pane->view()->resize(650, 400);  // the connection window's size
    // Runs the work that set-up posted to the main queue. It adds no ring step: the step counts
    // below match the advanced time exactly.
    queue->drain();
    return pane;
  }

  // Stays empty unless a test fills it, and has to be filled before make, which copies it into the
  // pane's environment.
  std::optional<shared_ui::store::TessaStoreButtonEnvironment> store_;
  std::shared_ptr<bool> linkUp = std::make_shared<bool>(true);
  std::shared_ptr<platform::systemconfiguration::RecordingWifiReachability> reachability =
      std::make_shared<platform::systemconfiguration::RecordingWifiReachability>(true);
};

TEST_F(DiscoveryTest, TheRingRunsOnOneTimerFromSetUpUntilShutdown) {
  auto pane = make("wlan0", "Studio");
  QXRadioSignalView* ring = pane->radioSignalView();
  ASSERT_TRUE(ring->isAnimating());
  EXPECT_FALSE(ring->isHidden());
  EXPECT_EQ(ring->centerOffset(), (framework::foundation::CGPoint{0.75, -0.5}));
  // A second start while the ring runs must not add a timer. With two, the 2000 ms below would
  // count 100 steps instead of 2000 / 40 = 50.
  ring->startAnimation();
  queue->advance(2000ms);
  EXPECT_EQ(ring->animationStep(), 50) << "one timer, 0.04 s apart";
  EXPECT_EQ(ring->ring(), QXRadioSignalView::ringAtStep(50, false));
  pane->shutdown();
  EXPECT_FALSE(ring->isAnimating());
  EXPECT_TRUE(ring->isHidden());
  EXPECT_EQ(ring->animationStep(), 1) << "restarts from its smallest ring";
  // A timer left running would tick 25 times in this second and move the step away from 1.
  queue->advance(1s);
  EXPECT_EQ(ring->animationStep(), 1);
  EXPECT_EQ(reachability->stops(), 1u);
  EXPECT_EQ(pane->reachability(), nullptr);
}

// Records the region of each paint event the watched widget receives.
class PaintRegions : public QObject {
 public:
  // Returning false passes the event on, so the watched widget still paints. The region is in the
  // widget's own coordinates and can be compared with strokeBounds directly.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
  std::vector<QRegion> regions;
};

TEST_F(DiscoveryTest, EachRingStepRepaintsOnlyTheOldAndTheNewRing) {
  auto pane = make("wlan0", "Studio");
  QXRadioSignalView* ring = pane->radioSignalView();
  pane->view()->show();
  // A cycle first: the ring turns opaque over its copy of the views under it, repainting whole once.
  for (int step = 1; step <= 100; ++step) {
    queue->advance(40ms);
    QApplication::processEvents();
  }
  ASSERT_TRUE(ring->paintsOverGround());
  PaintRegions paints;
  ring->installEventFilter(&paints);
  const QRect whole = ring->rect();
  // Steps 1 … 99 grow the ring; step 100 starts it again from nothing, where the largest ring was.
  for (int step = 1; step <= 100; ++step) {
    SCOPED_TRACE(step);
    // Has to be read before the queue advances, because the tick replaces the ring and its old
    // bounds are then gone.
    const QRect before = ring->strokeBounds();
    paints.regions.clear();
    queue->advance(40ms);
    QApplication::processEvents();
    ASSERT_EQ(paints.regions.size(), 1u);
    const QRegion painted = paints.regions[0];
    // The stroke may reach past the view's edge, where nothing can be painted, so both bounds are
    // cut to the view before the comparison.
    EXPECT_TRUE(painted.contains(before.intersected(whole))) << "the old ring is wiped";
    EXPECT_TRUE(painted.contains(ring->strokeBounds().intersected(whole))) << "the new ring is drawn";
    // Tells a partial repaint from a full one while the ring is small. At step 60 the radius is
    // about 37.6 and the line about 18.2 wide, and from there on a repaint of the whole view is
    // accepted.
    if (step < 60) EXPECT_NE(painted.boundingRect(), whole);
  }
}

// The largest channel difference between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      // Reads b at a's coordinates, so b must be at least as large. Alpha is not compared. Pixels
      // (10, 20, 30) and (12, 20, 25) differ by 5, the blue channel's gap.
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                       std::abs(qBlue(p) - qBlue(q))});
    }
  return most;
}

// A view that paints diagonal stripes of two colours and counts its paints.
class Striped final : public QWidget {
 public:
  Striped(QWidget* parent, QColor first, QColor second) : QWidget(parent), first(first), second(second) {}
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter painter(this);
    painter.fillRect(rect(), second);
    painter.setPen(QPen(first, 5));
    // Each stripe climbs from the bottom edge to the top at 45 degrees. Starting at minus the
    // height lets stripes also cross the upper left corner. With two equal colours the view
    // becomes one flat fill.
    for (int x = -height(); x < width(); x += 14) painter.drawLine(x, height(), x + height(), 0);
  }
  QColor first, second;
  int paints = 0;
};

// Counts the paint events the watched widgets receive.
class PaintCount : public QObject {
 public:
  // One counter may watch several widgets and adds up their paints. It returns false so that they
  // still paint.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// The ring paints opaquely over its own copy of what its ancestors (the window, the pane's views)
// paint under it: a step repaints the ring alone, and the window looks as when every view under
// the ring paints itself, as it does while an ancestor is faded or another view lies under it.
TEST_F(DiscoveryTest, ARingStepRepaintsTheRingAloneOverACopyOfWhatLiesUnderIt) {
  auto pane = make("wlan0", "Studio");
  QXRadioSignalView* ring = pane->radioSignalView();
  Striped window(nullptr, QColor(40, 90, 160), QColor(200, 170, 60));
  window.resize(650, 400);
  pane->view()->setParent(&window);
  // A QWidget deletes its children, and the pane still refers to its view. This object is declared
  // after the window, so it is destroyed first and takes the view out before the window goes, even
  // when an ASSERT leaves the test early.
  struct GiveBack {
    QWidget* view;
    ~GiveBack() { view->setParent(nullptr); }
  } giveBack{pane->view()};
  pane->view()->move(0, 0);
  pane->view()->show();
  window.show();
  // These three steps let the ring take its copy of the ground. They count towards the step number
  // checked further down.
  for (int settle = 0; settle < 3; ++settle) {
    queue->advance(40ms);
    QApplication::processEvents();
  }
  ASSERT_TRUE(ring->paintsOverGround());
  PaintCount paneViews;
  // Watches each view between the ring and the window. The window is left out because it counts
  // its own paints.
  for (QWidget* view = ring->parentWidget(); view != &window; view = view->parentWidget()) view->installEventFilter(&paneViews);
  PaintRegions ringPaints;
  ring->installEventFilter(&ringPaints);
  const int copies = ring->groundCopies();
  window.paints = 0;
  for (int step = 0; step < 100; ++step) {
    queue->advance(40ms);
    QApplication::processEvents();
  }
  EXPECT_EQ(ringPaints.regions.size(), 100u);
  EXPECT_EQ(window.paints, 0);
  EXPECT_EQ(paneViews.paints, 0);
  EXPECT_EQ(ring->groundCopies(), copies) << "the copy stands while nothing under the ring changes";

  // Step 130 over the copy, step 230 with every view under the ring painting itself.
  const auto cycleLater = [&] {
    // A full cycle brings the ring back to the same size, so pictures taken before and after can
    // differ only by what lies under it or how it is painted.
    queue->advance(40ms * 100);
    QApplication::processEvents();
  };
  queue->advance(40ms * 30);
  QApplication::processEvents();
  const QImage overCopy = window.grab().toImage();
  // Full opacity changes nothing in the look, yet it makes Qt draw the pane through the effect,
  // which is enough to end painting over the copy. The view owns the effect, and setting a null
  // effect later deletes it.
  auto* fade = new QGraphicsOpacityEffect;
  fade->setOpacity(1);
  pane->view()->setGraphicsEffect(fade);
  cycleLater();
  EXPECT_FALSE(ring->paintsOverGround()) << "a faded ancestor is painted through its effect";
  // 3 steps to settle, 100 counted, 30 more and one cycle make 233. The earlier picture was taken
  // at step 133, so both show the ring 33 steps into its cycle.
  ASSERT_EQ(ring->animationStep(), 233);
  EXPECT_LE(largestDifference(overCopy, window.grab().toImage()), 1);

  // A change under the ring shows in the ring's part from the next step, over a fresh copy.
  pane->view()->setGraphicsEffect(nullptr);
  cycleLater();
  ASSERT_TRUE(ring->paintsOverGround());
  const int before = ring->groundCopies();
  // Equal colours make the ground flat, so the pixel tested below has one exact expected value
  // wherever the stripes would have run.
  window.first = window.second = QColor(200, 30, 200);
  window.update();
  QApplication::processEvents();
  queue->advance(40ms);
  QApplication::processEvents();
  EXPECT_TRUE(ring->paintsOverGround());
  EXPECT_EQ(ring->groundCopies(), before + 1);
  // Lies inside the ring view but outside its stroke: at step 334 the ring is 34 steps into its
  // cycle, with a radius of about 21.3. The pixel therefore shows the copied ground, and an
  // outdated copy would still show the old stripes.
  const QPoint inRingBeyondStroke(410, 30);
  ASSERT_TRUE(QRect(ring->mapTo(&window, QPoint()), ring->size()).contains(inRingBeyondStroke));
  EXPECT_EQ(window.grab().toImage().pixelColor(inRingBeyondStroke), QColor(200, 30, 200));

  // Another view under the ring: Qt paints it at every step, so the ring paints see-through.
  const QImage alone = window.grab().toImage();
  Striped below(&window, QColor(20, 120, 40), QColor(20, 120, 40));
  below.setGeometry(300, 60, 120, 90);
  // Puts the view between the window and the pane. It is a sibling of the pane's view and not an
  // ancestor of the ring, so the copy of the ancestors does not contain it.
  below.stackUnder(pane->view());
  below.show();
  cycleLater();
  EXPECT_FALSE(ring->paintsOverGround());
  const QImage withBelow = window.grab().toImage();
  EXPECT_EQ(withBelow.pixelColor(410, 65), QColor(20, 120, 40)) << "the view below shows round the ring";
  below.hide();
  cycleLater();
  EXPECT_TRUE(ring->paintsOverGround());
  // Two cycles after the picture without the other view, the ring is again 34 steps in, so hiding
  // that view must bring the same picture back.
  EXPECT_LE(largestDifference(alone, window.grab().toImage()), 1);
}

// The ring stroked straight onto the view's ground, as each step was drawn before its frames were kept.
QImage strokedRing(const QImage& ground, const QXRadioSignalView& view) {
  // Drawing goes to a separate image, so the ground passed in keeps its pixels and can serve for
  // several comparisons.
  QImage image = ground.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  QXRadioSignalView::strokeRing(painter, view.ring(), view.signalColor(), view.ringRect());
  painter.end();
  return image;
}

TEST_F(DiscoveryTest, TheKeptFramesLookLikeTheStrokeAdvanceAndFollowColourAndSize) {
  QXRadioSignalView view;
  view.setMainQueue(queue);
  view.resize(200, 180);
  view.setCenterOffset({0.75, -0.5});
  // Taken before the animation starts, so it holds the bare background without a ring.
  const QImage ground = view.grab().toImage();
  view.startAnimation();
  std::vector<QImage> cycle;
  for (int step = 1; step <= 100; ++step) {
    queue->advance(40ms);
    // Step n is kept at index n - 1, so index 99 holds step 100, the one without a visible ring.
    cycle.push_back(view.grab().toImage());
  }
  for (int step : {1, 10, 50, 99}) {
    SCOPED_TRACE(step);
    // Each pass advances by step and, at its end, by 100 - step, a full cycle in all. Every pass
    // thus begins at a multiple of 100 and the remainder checked next equals step.
    queue->advance(40ms * step);
    ASSERT_EQ(view.animationStep() % 100, step);
    const QImage drawn = view.grab().toImage();
    EXPECT_LE(largestDifference(drawn, strokedRing(ground, view)), 2);
    EXPECT_EQ(drawn, cycle[static_cast<std::size_t>(step - 1)]) << "the second cycle blits the first one's frames";
    const qint64 kept = view.currentFrame().cacheKey();
    // Two calls within one step must return the same image. A frame drawn anew for the second call
    // would have another cache key.
    EXPECT_EQ(view.currentFrame().cacheKey(), kept) << "drawn once a step";
    queue->advance(40ms * (100 - step));
  }
  EXPECT_NE(cycle[10], cycle[50]) << "the ring moves";
  EXPECT_EQ(cycle[99], ground) << "step 100 starts again from nothing";

  // A new colour, offset or size draws the frames again.
  queue->advance(40ms * 50);
  view.setSignalColor(Qt::red);
  EXPECT_LE(largestDifference(view.grab().toImage(), strokedRing(ground, view)), 2);
  view.setCenterOffset({10, 10});
  EXPECT_LE(largestDifference(view.grab().toImage(), strokedRing(ground, view)), 2);
  view.resize(201, 181);
  const QImage wider = view.grab().toImage();
  QImage widerGround(wider.size(), wider.format());
  // The old ground is too small for the resized view. Its background is flat, so one of its pixels
  // is enough to fill a larger one.
  widerGround.fill(ground.pixel(0, 0));
  EXPECT_LE(largestDifference(wider, strokedRing(widerGround, view)), 2);
  view.stopAnimation();
}

TEST_F(DiscoveryTest, TheRingColourByEdition) {
  const struct {
    QXBoardingEdition edition;
    QColor color;
  } cases[] = {
      {kDrawing, interface_helpers::QXAppearanceMac::defaultRedColor(true)},
      {kVexa, interface_helpers::QXAppearanceMac::vexaGrayColor()},
      {QXBoardingEdition{}, Qt::white},
  };
  for (const auto& c : cases) {
    // The edition is set before the view is built because the view is given no colour here and has
    // to choose its own. The scope ends with each pass, so editions do not mix.
    ScopedBoardingEdition edition(c.edition);
    QXRadioSignalView view;
    EXPECT_EQ(view.signalColor().rgb(), c.color.rgb());
  }
}

// The network's name shows only with both an interface and a link. The last case has the link flag
// up but no interface and still reads as off. Office mode adds its suffix in either state.
TEST_F(DiscoveryTest, TheWiFiLabelFollowsTheLinkAndOfficeMode) {
  const struct {
    std::optional<std::string> interface;
    std::string ssid;
    bool up;
    bool office;
    std::string text;
    std::string icon;
  } cases[] = {
      {"wlan0", "Studio", true, false, "Studio", "discovery-wifi"},
      {"wlan0", "Studio", true, true, "Studio [discovery/officeMode]", "discovery-wifi"},
      {"wlan0", "Studio", false, false, "[discovery/wifiOff]", "discovery-wifi-off"},
      {std::nullopt, "", true, true, "[discovery/wifiOff] [discovery/officeMode]", "discovery-wifi-off"},
  };
  for (const auto& c : cases) {
    *linkUp = c.up;
    root->connectivity()->setOfficeMode(c.office);
    auto pane = make(c.interface, c.ssid);
    EXPECT_EQ(pane->wifiNetworkLabel()->stringValue().toStdString(), c.text);
    EXPECT_EQ(imageNameOf(*pane->wifiNetworkIcon()), c.icon);
    const QRect label = pane->wifiNetworkLabel()->geometry();
    // QRect::right is the last column inside the rectangle, so one is added to get the edge: the
    // label ends 36 points before the pane's width of 650.
    EXPECT_EQ(label.right() + 1, 650 - 36);
    EXPECT_EQ(label.top(), 22);
    const QRect icon = pane->wifiNetworkIcon()->geometry();
    EXPECT_EQ(icon.right() + 1, label.left());
    EXPECT_EQ(icon.bottom(), label.bottom() - 1) << "one point above the label's bottom";
    EXPECT_TRUE(pane->wifiNetworkLabel()->isHidden()) << "the connection-options control replaces it";
    pane->shutdown();
  }
}

TEST_F(DiscoveryTest, LinkEventsAndOfficeModeUpdateTheLabelOnTheMainQueue) {
  root->connectivity()->setOfficeMode(false);
  auto pane = make("wlan0", "Studio");
  EXPECT_TRUE(reachability->started());
  *linkUp = false;
  // The flag is changed first because the event only prompts the pane, which then asks linkUp
  // again. The text changes when the posted update runs, not inside this call.
  reachability->setReachable(false);
  EXPECT_EQ(pane->wifiNetworkLabel()->stringValue().toStdString(), "Studio") << "not before the main queue runs";
  queue->drain();
  EXPECT_EQ(pane->wifiNetworkLabel()->stringValue().toStdString(), "[discovery/wifiOff]");
  *linkUp = true;
  reachability->setReachable(true);
  queue->drain();
  EXPECT_EQ(pane->wifiNetworkLabel()->stringValue().toStdString(), "Studio");

  root->connectivity()->setOfficeMode(true);
  // Office mode comes from the observed state tree and not from the recorder, so the test keeps
  // draining until the text changes instead of relying on a single drain.
  EXPECT_TRUE(drainUntil([&] { return pane->wifiNetworkLabel()->stringValue().endsWith("[discovery/officeMode]"); }));
  pane->shutdown();
  // Turned off only after shutdown. The suffix staying in place through the next 100 ms shows that
  // the pane has stopped following the state.
  root->connectivity()->setOfficeMode(false);
  queue->advance(100ms);
  EXPECT_TRUE(pane->wifiNetworkLabel()->stringValue().endsWith("[discovery/officeMode]")) << "no longer observed";
}

// The warning needs both the reached limit and the second edition: the first edition hides it even
// when the limit is reached.
TEST_F(DiscoveryTest, SetUpPlacesTheControlSizesTheButtonsAndWarnsOfTheDisplayLimit) {
  const struct {
    QXBoardingEdition edition;
    bool limitReached;
    bool warningShown;
  } cases[] = {
      {kDrawing, true, false},
      {kVexa, false, false},
      {kVexa, true, true},
  };
  for (const auto& c : cases) {
    ScopedBoardingEdition edition(c.edition);
    auto pane = make("wlan0", "Studio", c.limitReached);
    EXPECT_EQ(pane->displayLimitWarningLabel()->isHidden(), !c.warningShown);
    QWidget* control = pane->connectionOptionsViewController()->view();
    EXPECT_EQ(control->parentWidget(), pane->otherContentView());
    EXPECT_EQ(control->geometry().right() + 1, pane->otherContentView()->width());
    EXPECT_EQ(control->y(), 12);
    EXPECT_TRUE(pane->wifiNetworkIcon()->isHidden());
    EXPECT_GE(pane->wifiManualButton()->width(), pane->connectInfoButton()->width());
    EXPECT_EQ(pane->wifiManualButton()->fontSize(), 11);
    EXPECT_TRUE(pane->wifiManualButton()->bold());
    EXPECT_EQ(pane->wifiManualButton()->titleLineOffset(), 0);
    EXPECT_EQ(pane->supportButton()->fontSize(), 14);
    // A radius of half the height gives the button fully round ends, whatever height it was sized
    // to.
    EXPECT_EQ(pane->supportButton()->cornerRadius(), pane->supportButton()->height() / 2.0);
    EXPECT_TRUE(pane->isDiscoveryPane());
    pane->shutdown();
  }
}

TEST_F(DiscoveryTest, BuildInAndOutFadeTheContent) {
  auto pane = make("wlan0", "Studio");
  // Hides the content before the fade, so the later alpha of 1 can only come from the animation.
  pane->buildInAnimationInit();
  EXPECT_EQ(testing::alphaOfView(pane->otherContentView()), 0);
  bool in = false;
  pane->buildInAnimation([&] { in = true; });
  // The fixture runs a completion after the group's delay plus its duration. Finishing within 3 s
  // with a duration of 3.0 means the group began without delay.
  queue->advance(3s);
  EXPECT_TRUE(in);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].duration, 3.0);
  EXPECT_EQ(testing::alphaOfView(pane->otherContentView()), 1);
  bool out = false;
  pane->buildOutAnimation([&] { out = true; });
  queue->advance(300ms);
  EXPECT_TRUE(out);
  EXPECT_FALSE(pane->radioSignalView()->isAnimating());
  EXPECT_EQ(testing::alphaOfView(pane->logoImageView()), 0);
  pane->shutdown();
}

// Gives the hub the test's own state tree. It keeps the bare handle and does not release it, so
// the tree has to outlive this object.
class TreeRoot final : public state_sync::StateSyncRoot {
 public:
  explicit TreeRoot(sorvik_runtime_handle* state) : state_(state) {}
  sorvik_runtime_handle* currentState() const override { return state_; }

 private:
  sorvik_runtime_handle* state_;
};

// The shop button the pane's interface file places in its bottom-right corner, over the tree's
// record, the real observation hub and the framework's warehouse.
TEST_F(DiscoveryTest, TheShopButtonInTheCornerIsBadgedWhileThereAreNewItemsUntilTheyAreSeen) {
  ScopedBoardingEdition drawing(kDrawing);
  const std::string key(shared_ui::store::kNewItemsInfoKeyPath);
  setJSON(key, R"({"new_items_timestamp":"2026-12-01T10:00:00Z","new_items_url":"https://a.example/new",)"
               R"("default_url":"https://a.example/"})");
  auto hub = state_sync::StateSyncObservation::create({queue, [](std::chrono::microseconds) { return false; }});
  hub->registerRoot(std::make_shared<TreeRoot>(store()), "Test");
  hub->start();
  std::vector<std::string> opened;
  shared_ui::store::TessaStoreEnvironment shop;
  shop.state = [this] { return store(); };
  shop.openURL = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  shop.log = log.sink();
  shared_ui::store::TessaStoreController controller(shop);
  // The action holds the controller by reference. The pane is created after the controller and so
  // is destroyed before it, and the button cannot outlive what it calls.
  store_ = shared_ui::store::TessaStoreButtonEnvironment{[this] { return store(); }, hub, [&] { controller.onAction(); }};

  auto pane = make("wlan0", "Studio");
  shared_ui::store::TessaStoreButton* button = pane->storeButton();
  ASSERT_NE(button, nullptr) << "the interface file places the button";
  QWidget* view = pane->view();
  // Maps the button into the pane's coordinates, since it may sit inside nested views, so that its
  // place can be compared with the pane and used to pick pixels from a picture of it.
  const QRect place(button->mapTo(view, QPoint()), button->size());
  EXPECT_TRUE(button->isVisibleTo(view));
  EXPECT_TRUE(view->rect().contains(place)) << "inside the 650 × 400 pane";
  EXPECT_GT(place.left(), view->width() / 2);
  EXPECT_GT(place.top(), view->height() / 2);

  // The badge is the red dot at the bag's top right, as the pane draws it.
  const auto badgeDrawn = [&] {
    const QColor c = view->grab().toImage().pixelColor(place.topLeft() + QPoint(27, 4));
    return c.red() > 200 && c.green() < 60;
  };
  EXPECT_EQ(button->imageName(), "StoreBagDarkBadged");
  EXPECT_TRUE(badgeDrawn());

  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_EQ(opened, std::vector<std::string>{"https://a.example/new"});
  // The deadline runs on real time, as the update may need more than the virtual queue to arrive.
  // Each turn drains the queue and lets Qt handle events for 5 ms, and after 5 s the check below
  // fails instead of the test hanging.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (button->imageName() != "StoreBagDark" && std::chrono::steady_clock::now() < until) {
    queue->drain();
    QTest::qWait(5);
  }
  EXPECT_EQ(button->imageName(), "StoreBagDark") << "marked seen, the record lost its new items";
  EXPECT_FALSE(badgeDrawn());
}

}  // namespace
}  // namespace app::server_boarding::tessaron_panes
