// The overlay window, the selection frame view, its knobs and ants, the toolbar and the region
// controller under the offscreen platform, on the manual main queue.
#include <QApplication>
#include <QMenu>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/InterfaceHelpers/qx_cursors.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_proportional_resize_binding.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_event.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/ScreenManagerUI/Orivane/tests/widgets_test_support.h"
#include "platform/windowing/recording_window_state.h"
#include "sorvik/state_store.h"

namespace app::screen_manager_ui {
namespace {

using testing::mainQueue;
using testing::sendMouse;
using testing::sendMouseAt;

// What the view tells its delegate, in order.
class RecordingSelectionDelegate final : public QXSelectionViewDelegate {
 public:
  void selectionViewWillChange(QXSelectionView&) override { calls.push_back("will"); }
  void selectionViewDidChange(QXSelectionView& view) override {
    calls.push_back("did");
    // Read inside the callback, so a test can tell that the view already had its final frame when
    // it made the call.
    frameAtDid = view.selectionFrame();
  }
  std::vector<std::string> calls;
  CGRect frameAtDid;
};

class RecordingWindowDelegate final : public QXOrivaneWindowDelegate {
 public:
  void orivaneWindowMouseDown(QXOrivaneWindow&, CGPoint p) override { calls.push_back("down " + text(p)); }
  void orivaneWindowMouseDragged(QXOrivaneWindow&, CGPoint p) override { calls.push_back("drag " + text(p)); }
  void orivaneWindowMouseUp(QXOrivaneWindow&, CGPoint p) override { calls.push_back("up " + text(p)); }
  // The casts drop any fraction, so 70.9 would be recorded as 70.
  static std::string text(CGPoint p) { return std::to_string(int(p.x)) + "," + std::to_string(int(p.y)); }
  std::vector<std::string> calls;
};

// An 800 x 600 overlay with the region (100, 100, 400, 300) in it.
class SelectionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QXOrivaneWindow>(QRect(0, 0, 800, 600));
    view_ = window_->contentView();
    view_->setSelectionFrame({{100, 100}, {400, 300}});
    // Set last, so that nothing the set-up itself does to the frame can land in the recorded
    // calls.
    view_->setDelegate(&delegate_);
  }
  QPoint knobCentre(QXSelectionKnob knob) { return view_->knob(knob)->geometry().center(); }

  std::unique_ptr<QXOrivaneWindow> window_;
  QXSelectionView* view_ = nullptr;
  RecordingSelectionDelegate delegate_;
};

TEST_F(SelectionViewTest, ADragCycleAnnouncesOnceAndOnlyAfterADrag) {
  QXOrivaneWindow& w = *window_;
  view_->orivaneWindowMouseDown(w, {300, 250});
  // The press alone must stay silent, since it may turn out to be a plain click.
  EXPECT_TRUE(delegate_.calls.empty());
  view_->orivaneWindowMouseDragged(w, {310, 240});
  view_->orivaneWindowMouseDragged(w, {320, 230});
  // Two drag steps, one announcement: only the first step of a cycle says "will".
  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"will"}));
  // The pointer has gone 20 right and 20 down from the press, and y grows up here: 100 + 20 = 120
  // and 100 - 20 = 80.
  EXPECT_EQ(view_->selectionFrame(), (CGRect{{120, 80}, {400, 300}}));
  view_->orivaneWindowMouseUp(w, {321.5, 230});
  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"will", "did"}));
  // The release point counts as well: 21.5 from the press gives x 121.5, which is rounded up to
  // 122.
  EXPECT_EQ(delegate_.frameAtDid, (CGRect{{122, 80}, {400, 300}}));

  // A click without a drag says nothing.
  delegate_.calls.clear();
  view_->orivaneWindowMouseDown(w, {300, 250});
  view_->orivaneWindowMouseUp(w, {300, 250});
  EXPECT_TRUE(delegate_.calls.empty());
}

// Our own posted clicks are ignored: SelectionViewTest in region_x11_test.cpp, with real XTest posts.
TEST_F(SelectionViewTest, KnobDragsResizeProportionally) {
  auto* knob = view_->knob(QXSelectionKnob::TopLeft);
  // A person's drag of the top-left knob: 10 left and 10 up (Qt's y grows down).
  const QPoint start = knob->mapToGlobal(knob->rect().center()) + QPoint(3, 3);
  // The grab is 3 pixels off the knob's centre. The frame expected at the end holds only the 10
  // pixels of movement, so the offset of the grab must not leak into the size.
  sendMouseAt(*knob, QEvent::MouseButtonPress, start);
  EXPECT_TRUE(delegate_.calls.empty());
  sendMouseAt(*knob, QEvent::MouseMove, start + QPoint(-10, -10));
  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"will"}));
  // The knob has moved with the frame; the pointer's screen point is what counts.
  sendMouseAt(*knob, QEvent::MouseButtonRelease, start + QPoint(-10, -10));
  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"will", "did"}));
  // Proportional to 1024 x 768: width 410, height 307.5 rounded up; the bottom-right corner stays.
  EXPECT_EQ(view_->selectionFrame(), (CGRect{{90, 100}, {410, 308}}));
}

TEST_F(SelectionViewTest, TheWindowStartsIgnoringThePointerAndHandsClicksToItsDelegate) {
  RecordingWindowDelegate recorder;
  window_->setEventDelegate(&recorder);
  EXPECT_TRUE(window_->ignoresMouseEvents());
  // The window has its level from its own construction; the test has set none.
  EXPECT_EQ(QXWindowLevel(*window_), platform::windowing::kRegionWindowLevel);
  EXPECT_TRUE(window_->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
  sendMouse(*window_, QEvent::MouseButtonPress, {70, 530});
  sendMouse(*window_, QEvent::MouseButtonRelease, {80, 520});
  // The window is 600 high and the delegate's y grows up: 600 - 530 = 70 and 600 - 520 = 80. The
  // window still ignores the pointer at this point, so that flag does not filter events which do
  // reach the widget.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"down 70,70", "up 80,80"}));
}

// Runs the main queue until `done` holds or a second has passed.
bool drainUntil(const std::function<bool()>& done) {
  // Real time, not the manual queue's clock, because what is waited for may be posted from another
  // thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    mainQueue()->drain();
    // Gives the other threads a chance to post before the next drain.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Asked once more, so a condition met by the very last drain still counts.
  return done();
}

TEST(ProportionalResizeBinding, TheStoredSwitchReachesTheRegionControllerAndItsKnobs) {
  sorvik_runtime_handle* handle = nullptr;
  ASSERT_EQ(sorvik_global_state_new_in_memory(&handle).code, SorvikResultSuccess);
  const auto root = app::runtime_system::TRGlobal::initWithState(handle, {mainQueue(), {}, true, "TessaronDrennor", {}});
  ASSERT_TRUE(root->orivane());
  // The controller starts with the switch on, as checked below, so storing "off" first makes the
  // bound value one that can only have come from the store.
  root->orivane()->setProportionalResize(false);
  mainQueue()->drain();

  QXOrivaneController controller;
  ASSERT_TRUE(controller.proportionalResize());
  {
    QXProportionalResizeBinding binding(root->orivane(), controller);
    mainQueue()->drain();
    EXPECT_FALSE(controller.proportionalResize()) << "the stored value when bound";
    // A top-left knob dragged 10 left and 10 up grows both sides by 10: the height no longer
    // follows the width.
    QXSelectionView& view = *controller.selectionView();
    view.setSelectionFrame({{100, 100}, {400, 300}});
    // Points are in y-up coordinates, where the region's top-left corner is (100, 100 + 300). No
    // drag call comes between press and release: the release alone has to apply the last point.
    view.selectionKnobMouseDown(*view.knob(QXSelectionKnob::TopLeft), {100, 400});
    view.selectionKnobMouseUp(*view.knob(QXSelectionKnob::TopLeft), {90, 410});
    // Free resizing gives 300 + 10 = 310; a height tied to the width would have been 308.
    EXPECT_EQ(view.selectionFrame(), (CGRect{{90, 100}, {410, 310}}));

    // The store's change comes through its subscriber thread and then the main queue.
    root->orivane()->setProportionalResize(true);
    EXPECT_TRUE(drainUntil([&] { return controller.proportionalResize(); })) << "a later change";
  }
  root->orivane()->setProportionalResize(false);
  // This wait is expected to run its full second, which gives a late change from the subscriber
  // thread time to show up. The controller outlives the binding and keeps the last value it was
  // given, true.
  EXPECT_FALSE(drainUntil([&] { return !controller.proportionalResize(); })) << "nothing after the binding is gone";
}

TEST(OrivaneWindow, IgnoringThePointerReachesTheWindowingSystemOnlyOnAChange) {
  auto recording = std::make_shared<platform::windowing::RecordingWindowState>();
  // Installed before the window is made. It is also what lets QXNativeWindow return an id under
  // the offscreen platform, where it would otherwise return 0.
  QXInstallRegionWindowState(recording);
  {
    QXOrivaneWindow window(QRect(0, 0, 200, 100));
    // A new window already ignores the pointer, so this is no change and must not reach the
    // backend.
    window.setIgnoresMouseEvents(true);
    EXPECT_TRUE(recording->clickThroughCalls.empty());
    window.setIgnoresMouseEvents(false);
    window.setIgnoresMouseEvents(false);
    window.setIgnoresMouseEvents(true);
    // Four calls in all, but only true to false and false to true are changes.
    ASSERT_EQ(recording->clickThroughCalls.size(), 2u);
    EXPECT_FALSE(recording->clickThroughCalls[0].clickThrough);
    EXPECT_TRUE(recording->clickThroughCalls[1].clickThrough);
    EXPECT_NE(recording->clickThroughCalls[0].window, 0u);
  }
  // The installed backend is static and would stay in force for the tests that follow.
  QXInstallRegionWindowState(nullptr);
}

TEST_F(SelectionViewTest, LayoutPlacesKnobsAntsMaskAndToolbar) {
  view_->setSelectionFrame({{100.2, 99.5}, {399.1, 300}});
  // Each value is rounded up on its own: 100.2 to 101, 99.5 to 100, 399.1 to 400.
  EXPECT_EQ(view_->selectionFrame(), (CGRect{{101, 100}, {400, 300}}));
  // The title shows the rounded size, not the 399.1 that was passed in.
  EXPECT_EQ(view_->toolbarViewController().titleTextField()->text().toStdString(), "400 × 300");
  // Top-left knob centred on (100, 401) bottom-left: origin (88, 389), top-left y 600 - 389 - 24.
  EXPECT_EQ(view_->knob(QXSelectionKnob::TopLeft)->geometry(), QRect(88, 187, 24, 24));
  // The region's top edge is at 100 + 300 = 400. The view starts 10 below it and is 21 high, which
  // puts its line at 400 to 401, just outside the region.
  EXPECT_EQ(view_->marchingAnts(QXAntsDirection::Top)->frame(), (CGRect{{101, 390}, {400, 21}}));
  // 400 wide: a 424-wide bar above the region (room 200 >= 52).
  EXPECT_EQ(view_->toolbarPosition(), QXToolbarPosition::Above);
  // The bar adds 12 on both sides of the 400: x is 101 - 12 = 89 and the width 424. It stands on
  // the region's top edge, so Qt's y is the window height less 400 less its own 62.
  EXPECT_EQ(view_->windowBarView()->geometry(), QRect(89, 600 - 400 - 62, 424, 62));
  // The same margin of 12 all round: 12 + 400 + 12 = 424 and 12 + 38 + 12 = 62.
  EXPECT_EQ(view_->toolbarHostView()->geometry(), QRect(12, 12, 400, 38));
  EXPECT_FALSE(view_->toolbarBand());

  view_->setMaskAlpha(0.5);
  // The opacity is not the alpha itself: 0.5 comes out as 0.35, or 0.7 of it.
  EXPECT_DOUBLE_EQ(view_->maskOpacity(), 0.35);
  // Near the top and wide: inside, over the band.
  view_->setSelectionFrame({{100, 100}, {500, 480}});
  // The top edge is now at 100 + 480 = 580, which leaves 20 above it, less than the 52 a bar there
  // needs.
  EXPECT_EQ(view_->toolbarPosition(), QXToolbarPosition::Inside);
  ASSERT_TRUE(view_->toolbarBand());
  // The band hangs from the region's top edge across its full width: 580 - 64 = 516.
  EXPECT_EQ(*view_->toolbarBand(), (CGRect{{100, 516}, {500, 64}}));
}

TEST_F(SelectionViewTest, EachKnobShowsTheKitsResizeCursorForItsDirection) {
  using interface_helpers::QXCustomCursors;
  // Opposite knobs resize along the same axis and so share a cursor: eight knobs, four cursors.
  const struct {
    QXSelectionKnob knob;
    const QCursor& cursor;
  } cases[] = {
      {QXSelectionKnob::TopLeft, QXCustomCursors::resizeNorthWestSouthEast()},
      {QXSelectionKnob::BottomRight, QXCustomCursors::resizeNorthWestSouthEast()},
      {QXSelectionKnob::TopRight, QXCustomCursors::resizeNorthEastSouthWest()},
      {QXSelectionKnob::BottomLeft, QXCustomCursors::resizeNorthEastSouthWest()},
      {QXSelectionKnob::Top, QXCustomCursors::resizeNorthSouth()},
      {QXSelectionKnob::Bottom, QXCustomCursors::resizeNorthSouth()},
      {QXSelectionKnob::Left, QXCustomCursors::resizeEastWest()},
      {QXSelectionKnob::Right, QXCustomCursors::resizeEastWest()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.knob));
    // The kit's cursors are images from the resources; a standard shape means they were not taken.
    ASSERT_EQ(c.cursor.shape(), Qt::BitmapCursor);
    const QCursor shown = view_->knob(c.knob)->cursor();
    EXPECT_EQ(shown.shape(), Qt::BitmapCursor);
    // Every image cursor reports the same shape, so only the hot spot and the pixels can tell one
    // of the four from another.
    EXPECT_EQ(shown.hotSpot(), c.cursor.hotSpot());
    EXPECT_EQ(shown.pixmap().toImage(), c.cursor.pixmap().toImage());
  }
}

TEST(MarchingAnts, StepEveryFortyMillisecondsUntilStopped) {
  QWidget parent;
  parent.resize(800, 600);
  // Declared after its parent so that it is destroyed first and leaves the parent's child list;
  // the parent would otherwise delete an object on the stack.
  QXMarchingAntsView ants(QXAntsDirection::Right, 100, &parent);
  parent.show();
  ants.setFrame({{500, 100}, {21, 300}});
  // The layer is longer than the 300-high view: 664 is the parent's 600 plus 32 at either end,
  // which fits the start at -32.
  EXPECT_EQ(ants.antsLayerFrame(), (CGRect{{0, -32}, {2, 664}}));
  mainQueue()->advance(std::chrono::milliseconds(39));
  // One millisecond short of the interval, so no step yet.
  EXPECT_EQ(ants.animationOffset(), 0);
  mainQueue()->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(ants.animationOffset(), 1);
  mainQueue()->advance(8 * kQXAntsInterval);
  EXPECT_EQ(ants.animationOffset(), 9);
  // The counter has gone on to 9 while the layer has shifted by just 1, from -32 to -33: the
  // layer's position wraps, the counter does not.
  EXPECT_EQ(ants.antsLayerFrame().origin, (CGPoint{0, -33}));
  ants.stopAnimation();
  mainQueue()->advance(10 * kQXAntsInterval);
  // Stopping keeps the counter, and the restart below carries on from it.
  EXPECT_EQ(ants.animationOffset(), 9);
  ants.startAnimation();
  ants.startAnimation();  // one timer, not two
  mainQueue()->advance(kQXAntsInterval);
  // A second timer would have made this 11.
  EXPECT_EQ(ants.animationOffset(), 10);
}

// A line beyond its window's edge, as when the region is the whole screen, shows nothing: the ants
// wait without a timer until a move or a resize of the view or its window brings the line in.
TEST(MarchingAnts, ALineBeyondTheWindowsEdgeWaitsUntilItComesIn) {
  QWidget window;
  window.resize(800, 600);
  QXMarchingAntsView ants(QXAntsDirection::Top, 100, &window);
  // The top ants 21 points high with their line 10 points in: at y −11 the view shows, the line not.
  ants.setGeometry(100, -11, 400, 21);
  window.show();
  // The two flags differ here: animating tells that the march is wanted, marching that it is
  // actually running.
  EXPECT_FALSE(ants.marching());
  EXPECT_TRUE(ants.animating());
  mainQueue()->advance(10 * kQXAntsInterval);
  EXPECT_EQ(ants.animationOffset(), 0);
  ants.move(100, -10);  // the line's row now inside
  EXPECT_TRUE(ants.marching());
  mainQueue()->advance(3 * kQXAntsInterval);
  EXPECT_EQ(ants.animationOffset(), 3);
  ants.move(100, -40);  // wholly out again: the next step finds it so and stops
  mainQueue()->advance(10 * kQXAntsInterval);
  EXPECT_FALSE(ants.marching());
  const long parked = ants.animationOffset();
  // One more than the 3 before the move: the timer was still running, and the step that found the
  // line outside was counted before it stopped.
  EXPECT_EQ(parked, 4);
  ants.move(100, -11);
  mainQueue()->advance(10 * kQXAntsInterval);
  // At y -11 the line's row is -1, still one short of the window, so the move must not restart the
  // timer.
  EXPECT_EQ(ants.animationOffset(), parked);
  window.move(window.pos() + QPoint(5, 0));
  EXPECT_FALSE(ants.marching()) << "a window move that leaves the line out";
  ants.move(100, 30);
  // The line's row is now 30 + 10 = 40, and the move alone restarts the march with no call to
  // startAnimation.
  EXPECT_TRUE(ants.marching());
}

// The ants march while they are shown: hiding the view or its window parks the pattern where it
// is (no timer left to wake the main thread), showing it again resumes from there; a view hidden
// when stopped and shown again stays stopped.
TEST(MarchingAnts, MarchOnlyWhileShown) {
  QWidget parent;
  parent.resize(800, 600);
  QXMarchingAntsView ants(QXAntsDirection::Top, 100, &parent);
  mainQueue()->advance(5 * kQXAntsInterval);
  EXPECT_EQ(ants.animationOffset(), 0) << "never shown";
  EXPECT_TRUE(ants.animating());
  EXPECT_FALSE(ants.marching());
  parent.show();
  EXPECT_TRUE(ants.marching());
  mainQueue()->advance(3 * kQXAntsInterval);
  EXPECT_EQ(ants.animationOffset(), 3);

  // Two ways to hide: through the parent, where the view itself gets no setVisible call, and
  // directly on the view. Both must park and resume alike.
  const std::function<void(bool)> hides[] = {
      [&](bool shown) { parent.setVisible(shown); },
      [&](bool shown) { ants.setVisible(shown); },
  };
  long offset = 3;
  for (const auto& setShown : hides) {
    setShown(false);
    EXPECT_FALSE(ants.marching());
    EXPECT_TRUE(ants.animating());
    mainQueue()->advance(10 * kQXAntsInterval);
    EXPECT_EQ(ants.animationOffset(), offset);
    setShown(true);
    EXPECT_TRUE(ants.marching());
    mainQueue()->advance(2 * kQXAntsInterval);
    // The count goes 3, 5, 7 over the two rounds; the ten intervals spent hidden add nothing.
    offset += 2;
    EXPECT_EQ(ants.animationOffset(), offset);
  }

  // Stopped while shown, so the hide and show that follow must not be taken for a resume.
  ants.stopAnimation();
  parent.hide();
  parent.show();
  EXPECT_FALSE(ants.marching());
  mainQueue()->advance(5 * kQXAntsInterval);
  EXPECT_EQ(ants.animationOffset(), offset);
  ants.startAnimation();
  mainQueue()->advance(kQXAntsInterval);
  EXPECT_EQ(ants.animationOffset(), offset + 1);
}

// The view straddles the region's edge; a step repaints the one-point line outside it, never the
// part over the region (which would be captured and sent again).
TEST(MarchingAnts, AStepRepaintsOnlyTheLine) {
  class PaintRecorder final : public QObject {
   public:
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
      // False lets the paint event go on to the view; the recorder only listens.
      return false;
    }
  };
  // The frames fit a region (100, 100, 400, 300). Top and right start 10 inside its far edges, at
  // 400 - 10 and 500 - 10; bottom and left start 11 outside its near ones, at 100 - 11. Either way
  // 10 of the 21 points lie over the region.
  const struct {
    QXAntsDirection direction;
    CGRect frame;
  } cases[] = {
      {QXAntsDirection::Top, {{100, 390}, {400, 21}}},
      {QXAntsDirection::Bottom, {{100, 89}, {400, 21}}},
      {QXAntsDirection::Left, {{89, 100}, {21, 300}}},
      {QXAntsDirection::Right, {{490, 100}, {21, 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.direction));
    QWidget parent;
    parent.resize(800, 600);
    QXMarchingAntsView ants(c.direction, 100, &parent);
    ants.setFrame(c.frame);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    PaintRecorder recorder;
    ants.installEventFilter(&recorder);
    QApplication::processEvents();
    // The first showing paints the whole view. Those events are flushed and dropped here, or they
    // would fail the comparison with the line.
    recorder.regions.clear();
    mainQueue()->advance(kQXAntsInterval);
    // Advancing the manual queue makes the step, but the paint comes through Qt's event loop. This
    // waits up to 100 turns of 2 ms and leaves as soon as one has arrived.
    for (int i = 0; i < 100 && recorder.regions.empty(); ++i) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(recorder.regions.empty()) << "the step repainted nothing";
    // The line's rectangle is in y-up coordinates and the paint region in Qt's, so it is flipped
    // within the view's own height.
    const QRect line = QXRegionToQt(QXAntsLineRect(c.direction, {double(ants.width()), double(ants.height())}),
                                    ants.height());
    // The area equals the longer side only if the line is one point thick: 400 x 1 for the top
    // ants, 1 x 300 for the right ones.
    EXPECT_EQ(line.width() * line.height(), std::max(ants.width(), ants.height()));
    // Equality, not overlap: a repaint that covered the line and more would fail too.
    for (const QRegion& region : recorder.regions) EXPECT_EQ(region, QRegion(line));
  }
}

class RecordingToolbarDelegate final : public QXOrivaneToolbarProtocol {
 public:
  void orivaneToolbarCloseButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) override {
    calls.push_back("close");
  }
  void orivaneToolbarZoomButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) override {
    calls.push_back("zoom");
  }
  std::vector<std::string> calls;
};

TEST(OrivaneToolbar, ControlsHideBelowTheirWidths) {
  QXOrivaneToolbarViewController toolbar;
  QWidget* view = toolbar.view();
  QPushButton accessory;
  accessory.resize(30, 24);
  toolbar.setAccessoryButton(&accessory);
  // QRect's right() is x + width - 1, so the 1 gives the true edge. The accessory ends 3 short of
  // the size button.
  EXPECT_EQ(accessory.geometry().right() + 1, toolbar.sizeButton()->x() - 3);
  ASSERT_NE(toolbar.connectionOptionsViewController(), nullptr);
  EXPECT_TRUE(toolbar.connectionOptionsViewController()->allowUpdateQualityPeriodically());
  EXPECT_EQ(toolbar.connectionOptionsViewController()->view()->parentWidget(), view);

  struct Case {
    int width;
    bool size, title, accessory;
  };
  // The widths sit on both sides of each limit: 520 for the size button, 415 for the title, 450
  // for the accessory. Going from 414 back up also checks that hidden controls return.
  for (const Case c : {Case{519, false, true, true}, Case{520, true, true, true}, Case{414, false, false, false},
                       Case{415, false, true, false}, Case{449, false, true, false}, Case{450, false, true, true}}) {
    view->resize(c.width, 38);
    toolbar.layoutViews();
    // The view is never shown, so isVisible would be false for all of them; isHidden tells whether
    // the layout itself hid the control.
    EXPECT_EQ(!toolbar.sizeButton()->isHidden(), c.size) << c.width;
    EXPECT_EQ(toolbar.sizeButtonDimensionTitleConstraintActive(), c.size) << c.width;
    EXPECT_EQ(!toolbar.titleTextField()->isHidden(), c.title) << c.width;
    EXPECT_EQ(!accessory.isHidden(), c.accessory) << c.width;
  }
  // The control keeps 9 points from the right edge.
  QWidget* control = toolbar.connectionOptionsViewController()->view();
  // 450 is the width left by the last case above.
  EXPECT_EQ(control->geometry().right() + 1, 450 - 9);
  toolbar.setAccessoryButton(nullptr);
  // Clearing the slot also takes the button out of the view, which leaves it with the caller.
  EXPECT_EQ(accessory.parentWidget(), nullptr);
}

// A QIcon does not tell which file it was made from, so the stored property stands in for the
// picture.
std::string imageOf(QPushButton* button) { return button->property(kQXImageNameProperty).toString().toStdString(); }

TEST(OrivaneToolbar, SemaphoreRolloverSkipsDisabledButtonsAndResetsAfterAPress) {
  QXOrivaneToolbarViewController toolbar;
  RecordingToolbarDelegate delegate;
  toolbar.setDelegate(&delegate);
  toolbar.view();
  auto* cluster = toolbar.semaphoreContainerView();
  // Disabled once its "up" image is in place, which is the image it must still have after the
  // pointer enters.
  toolbar.semaphoreMinimizeButton()->setEnabled(false);

  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(cluster, &enter);
  EXPECT_EQ(imageOf(toolbar.semaphoreCloseButton()), "semaphore-red-over");
  EXPECT_EQ(imageOf(toolbar.semaphoreMinimizeButton()), "semaphore-yellow-up");
  EXPECT_EQ(imageOf(toolbar.semaphoreZoomButton()), "semaphore-green-over");

  // click() runs its handlers at once, so the delegate has both calls before the queue is drained,
  // while the images wait for the drain.
  toolbar.semaphoreCloseButton()->click();
  toolbar.semaphoreZoomButton()->click();
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"close", "zoom"}));
  // The reset runs on the main queue, with the pointer still over the cluster.
  EXPECT_EQ(imageOf(toolbar.semaphoreCloseButton()), "semaphore-red-over");
  mainQueue()->drain();
  EXPECT_EQ(imageOf(toolbar.semaphoreCloseButton()), "semaphore-red-up");
  EXPECT_EQ(imageOf(toolbar.semaphoreZoomButton()), "semaphore-green-up");

  // Without a delegate a press only resets.
  toolbar.setDelegate(nullptr);
  toolbar.semaphoreCloseButton()->click();
  mainQueue()->drain();
  // Still the two calls from before: the press after the delegate was cleared reached nobody.
  EXPECT_EQ(delegate.calls.size(), 2u);
}

TEST(OrivaneMenuButton, PopsItsMenuAndStaysHighlightedWhileOpen) {
  QXOrivaneToolbarViewController toolbar;
  QWidget* view = toolbar.view();
  view->resize(600, 38);
  view->show();
  QMenu menu;
  menu.addAction("Quit");
  auto* button = toolbar.tessaronButton();
  button->setPopUpMenu(&menu);
  EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(Qt::black));
  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(menu.isVisible());
  EXPECT_TRUE(button->isDown());
  // The menu opens at the button's left edge, 28 below its top, in screen coordinates.
  EXPECT_EQ(menu.pos(), button->mapToGlobal(QPoint(0, 28)));
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  // The press opened the menu, and the release of the same click must not close it again.
  EXPECT_TRUE(menu.isVisible());
  menu.hide();
  // Closing the menu is what lets the button up.
  EXPECT_FALSE(button->isDown());
}

class RecordingOrivaneDelegate final : public QXOrivaneDelegate {
 public:
  void orivaneSelectionWillChange(QXOrivaneController&) override { calls.push_back("will"); }
  void orivaneSelectionDidChange(QXOrivaneController& c) override {
    calls.push_back("did");
    // Asked of the controller during the callback, which checks that the new frame is stored
    // before the delegate hears of it.
    frame = c.selectionFrame();
  }
  std::vector<std::string> calls;
  CGRect frame;
};

TEST(OrivaneController, TheFrameReachesTheDelegateOnlyWhenADragEnds) {
  QXOrivaneController controller;
  RecordingOrivaneDelegate delegate;
  controller.setDelegate(&delegate);
  EXPECT_EQ(controller.window()->windowTitle().toStdString(), "Orivane");
  controller.orivaneWindow()->setFrame(QRect(0, 0, 800, 600));
  controller.setSelectionFrame({{10.5, 20}, {300, 200}});
  // The controller keeps the frame as given, fraction included; only the view rounds, 10.5 to 11.
  EXPECT_EQ(controller.selectionFrame(), (CGRect{{10.5, 20}, {300, 200}}));
  EXPECT_EQ(controller.selectionView()->selectionFrame(), (CGRect{{11, 20}, {300, 200}}));
  controller.showWindow();

  // What an animation shows leaves the stored frame and the title alone.
  controller.setDisplaySelectionFrame({{0, 0}, {100, 50}});
  EXPECT_EQ(controller.selectionFrame(), (CGRect{{10.5, 20}, {300, 200}}));
  EXPECT_EQ(controller.selectionView()->toolbarViewController().titleTextField()->text().toStdString(), "300 × 200");

  auto* view = controller.selectionView();
  // The press is inside the displayed frame (0, 0, 100, 50), which is what the drag then moves.
  view->orivaneWindowMouseDown(*controller.orivaneWindow(), {50, 25});
  view->orivaneWindowMouseDragged(*controller.orivaneWindow(), {60, 35});
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"will"}));
  // In mid-drag the controller still reports the stored frame, so a reader never sees a
  // half-finished one.
  EXPECT_EQ(controller.selectionFrame(), (CGRect{{10.5, 20}, {300, 200}}));
  view->orivaneWindowMouseUp(*controller.orivaneWindow(), {60, 35});
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"will", "did"}));
  // The displayed frame moved by (10, 10). Its 100 x 50 size replaces the stored 300 x 200 as
  // well.
  EXPECT_EQ(delegate.frame, (CGRect{{10, 10}, {100, 50}}));
  EXPECT_GT(controller.toolbarFrame().size.width, 0);
}

TEST(OrivaneController, HitTestFindsTheDeepestViewButNeverTheContent) {
  QXOrivaneController controller;
  controller.orivaneWindow()->setFrame(QRect(0, 0, 800, 600));
  controller.setSelectionFrame({{100, 100}, {400, 300}});
  auto* view = controller.selectionView();
  const CGRect knob = QXKnobFrame(QXSelectionKnob::BottomRight, view->selectionFrame());
  // A knob is 24 x 24, so adding 12 to its origin gives its centre.
  EXPECT_EQ(controller.hitTest({knob.origin.x + 12, knob.origin.y + 12}), view->knob(QXSelectionKnob::BottomRight));
  // Inside the region, then outside it: where just the content view lies under the point, the
  // answer is null.
  EXPECT_EQ(controller.hitTest({300, 250}), nullptr);
  EXPECT_EQ(controller.hitTest({20, 20}), nullptr);
  // The ants line just above the region's top edge, clear of the knobs.
  EXPECT_EQ(controller.hitTest({200, 400.5}), view->marchingAnts(QXAntsDirection::Top));
}

}  // namespace
}  // namespace app::screen_manager_ui
