// The mini window under the offscreen platform: the panel's window settings, hovering the
// miniature, click against drag on it, its fills and text by pixel, and the background plate.
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_background_view.h"
#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_rules.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/ScreenManagerUI/Orivane/tests/widgets_test_support.h"
#include "platform/windowing/recording_window_state.h"

namespace app::screen_manager_ui::testing {
namespace {

// Counts its clicks; like the screen manager, it keeps the region up through the exit that follows.
class RecordingEditTarget final : public QXMiniSelectionEditTarget {
 public:
  explicit RecordingEditTarget(QXMiniWindowController& controller) : controller_(controller) {}
  void editSelection(NSMiniSelectionView&) override {
    ++clicks;
    controller_.setMouseExitDisabled(true);
  }
  int clicks = 0;

 private:
  QXMiniWindowController& controller_;
};

// Gives each test a mini window tied to a real region controller, with window-system calls going
// to a recorder and clicks to a counting target. The tests drive the miniature through synthetic
// events, so no real pointer is involved.
class MiniWindowTest : public ::testing::Test {
 protected:
  MiniWindowTest() {
    QXInstallRegionWindowState(recording);
    // Shown once and closed again, so each test starts with a region that has been laid out but is
    // off the screen.
    orivane->showWindow();
    orivane->close();
    mini.setOrivane(orivane);
    mini.selectionView()->setEditTarget(&target);
  }
  // The queue is advanced before the recorder is uninstalled, so delayed work due within two
  // seconds still runs against it. The members are destroyed only after this body.
  ~MiniWindowTest() override {
    mainQueue()->advance(std::chrono::seconds(2));
    QXInstallRegionWindowState(nullptr);
  }

  NSMiniSelectionView& view() { return *mini.selectionView(); }

  // A left-button event on the miniature at `local`, stamped `ms` milliseconds into the test.
  void mouse(QEvent::Type type, QPoint local, quint64 ms) {
    const QPoint global = view().mapToGlobal(local);
    // Follows Qt's convention: a move names no changed button but lists the left one as held,
    // while a release names the left button and lists none as held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(local), QPointF(global), button, held, Qt::NoModifier);
    // Stamped by hand, so the length of a press does not depend on how fast the test runs.
    event.setTimestamp(ms);
    QApplication::sendEvent(&view(), &event);
  }
  // Sent through the application rather than to a handler, so the controller's event filter on the
  // miniature sees it.
  void enter() {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), view().mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&view(), &event);
  }
  void leave() {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&view(), &event);
  }

  std::shared_ptr<platform::windowing::RecordingWindowState> recording =
      std::make_shared<platform::windowing::RecordingWindowState>();
  std::shared_ptr<QXOrivaneController> orivane = std::make_shared<QXOrivaneController>();
  QXMiniWindowController mini;
  // Declared after the controller it refers to, so it is built later and destroyed earlier.
  RecordingEditTarget target{mini};
};

// Leaves out DrawWindowBackground, so unpainted pixels keep alpha 0 and the alpha of a translucent
// fill can be measured.
QImage render(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

struct TextPixels {
  int dark = 0;   // the word in 0.25 grey
  int white = 0;  // its white copy one point lower
};

// Skips two pixels on each side to keep the border out of the count. The alpha limits keep the
// fills out: the normal fill is white but only 128 opaque, so it does not count as white text, and
// the pressed fill's grey 128 is too light to count as dark.
TextPixels textPixels(const QImage& image) {
  TextPixels found;
  for (int y = 2; y < image.height() - 2; ++y) {
    for (int x = 2; x < image.width() - 2; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200 && c.red() < 100) ++found.dark;
      if (c.alpha() > 250 && c.red() > 250) ++found.white;
    }
  }
  return found;
}

// The tolerance of one absorbs rounding: half of 255 is 127.5, which may come out as 127 or 128.
void expectColor(QColor actual, int grey, int alpha) {
  EXPECT_NEAR(actual.red(), grey, 1);
  EXPECT_NEAR(actual.green(), grey, 1);
  EXPECT_NEAR(actual.blue(), grey, 1);
  EXPECT_NEAR(actual.alpha(), alpha, 1);
}

TEST_F(MiniWindowTest, ThePanelIsAQuietToolWindowAtLevel25OnEveryWorkspaceAndStaysHidden) {
  QXMiniWindow& panel = *mini.miniWindow();
  EXPECT_FALSE(panel.isVisible());
  EXPECT_TRUE(panel.windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(panel.level(), kQXMiniWindowLevel);
  EXPECT_FALSE(panel.canHide());
  EXPECT_TRUE(panel.canBecomeKeyWindow());
  // Compared with a count taken here, since showing the region in the fixture may have recorded
  // calls as well.
  const auto stickyBefore = recording->stickyAboveCalls.size();
  panel.show();
  ASSERT_EQ(recording->stickyAboveCalls.size(), stickyBefore + 1);
  EXPECT_EQ(recording->stickyAboveCalls.back(), QXNativeWindow(panel));
  const auto before = recording->clickThroughCalls.size();
  panel.setIgnoresMouseEvents(false);
  panel.setIgnoresMouseEvents(true);
  panel.setIgnoresMouseEvents(true);
  // Of the three calls only the second reaches the window: false is already the initial value, and
  // the second true changes nothing.
  EXPECT_EQ(recording->clickThroughCalls.size(), before + 1);
  panel.hide();
}

TEST_F(MiniWindowTest, HoveringShowsTheRegionWithAntsOverThePanelAndLeavingHidesIt) {
  QXSelectionView& region = *orivane->selectionView();
  enter();
  EXPECT_TRUE(view().edit());
  EXPECT_DOUBLE_EQ(region.toolbarAlpha(), 0.0);
  // The view maps its mask alpha to an opacity, so the expected value goes through the same rule
  // instead of being written as 0.
  EXPECT_DOUBLE_EQ(region.maskOpacity(), QXMaskOpacity(0));
  EXPECT_TRUE(region.marchingAnts(QXAntsDirection::Top)->animating());
  EXPECT_TRUE(orivane->orivaneWindow()->ignoresMouseEvents());
  EXPECT_TRUE(orivane->window()->isVisible());
  EXPECT_EQ(mini.miniWindow()->level(), QXWindowLevel(*orivane->window()) + 1);
  leave();
  EXPECT_FALSE(view().edit());
  EXPECT_EQ(mini.miniWindow()->level(), kQXMiniWindowLevel);
  EXPECT_FALSE(region.marchingAnts(QXAntsDirection::Top)->animating());
  EXPECT_FALSE(orivane->window()->isVisible());
}

// The 50 ms press counts as a click, and the target answers it by disabling the next exit. The
// first leave uses that up and keeps the region; the second hides it.
TEST_F(MiniWindowTest, AfterAnEditClickTheNextExitKeepsTheRegionOnceOnly) {
  enter();
  mouse(QEvent::MouseButtonPress, {20, 20}, 1000);
  mouse(QEvent::MouseButtonRelease, {20, 20}, 1050);
  ASSERT_EQ(target.clicks, 1);
  leave();
  EXPECT_TRUE(orivane->window()->isVisible());
  EXPECT_FALSE(mini.mouseExitDisabled());
  leave();
  EXPECT_FALSE(orivane->window()->isVisible());
}

// Only a drag held long enough loses its click: 200 ms with a drag sends nothing, while 100 ms
// with one still does, so the limit lies between the two. The panel follows the pointer in either
// case.
TEST_F(MiniWindowTest, AShortPressOrOneWithoutADragClicksAndEveryPressMovesThePanel) {
  struct Case {
    std::string name;
    quint64 heldMs;
    bool drag;
    bool sends;
  };
  const Case cases[] = {
      {"0.2 s without a drag", 200, false, true},
      {"0.2 s with a drag", 200, true, false},
      {"0.1 s with a drag", 100, true, true},
  };
  quint64 clock = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int clicksBefore = target.clicks;
    const QPoint panelBefore = mini.miniWindow()->pos();
    const QPoint travel = c.drag ? QPoint(30, 10) : QPoint(0, 0);
    mouse(QEvent::MouseButtonPress, {20, 20}, clock);
    EXPECT_TRUE(view().buttonDown());
    // Positions are the view's own, which moves with the panel.
    if (c.drag) mouse(QEvent::MouseMove, QPoint(20, 20) + travel, clock + c.heldMs / 2);
    EXPECT_EQ(view().dragged(), c.drag);
    // The pointer stays where the move left it on the screen, but the view has moved beneath it:
    // (20, 20) + (30, 10) - (30, 10) gives local (20, 20) again. Without the correction the
    // release would land at a different global point.
    mouse(QEvent::MouseButtonRelease, QPoint(20, 20) + travel - (mini.miniWindow()->pos() - panelBefore), clock + c.heldMs);
    EXPECT_FALSE(view().buttonDown());
    EXPECT_FALSE(view().dragged());
    EXPECT_EQ(target.clicks - clicksBefore, c.sends ? 1 : 0);
    EXPECT_EQ(mini.miniWindow()->pos() - panelBefore, travel);
    // Keeps the timestamps rising and the presses of different cases well apart.
    clock += 1000;
  }
}

// The widget at the panel's corner has to leave the press unhandled, since the drag is done by the
// panel that Qt then passes it to. Global positions are used because the background moves along
// with the panel.
TEST_F(MiniWindowTest, DraggingTheBackgroundMovesThePanel) {
  QXMiniWindow& panel = *mini.miniWindow();
  QWidget* background = panel.childAt(2, 2);
  ASSERT_NE(background, nullptr);
  const QPoint before = panel.pos();
  const QPoint start = background->mapToGlobal(QPoint(2, 2));
  sendMouseAt(*background, QEvent::MouseButtonPress, start);
  sendMouseAt(*background, QEvent::MouseMove, start + QPoint(15, -5));
  EXPECT_EQ(panel.pos() - before, QPoint(15, -5));
  EXPECT_EQ(target.clicks, 0);
}

TEST_F(MiniWindowTest, WithoutATargetAClickSendsNothing) {
  // Replaces the fixture's target, so the press and release have to get through with a null one.
  view().setEditTarget(nullptr);
  mouse(QEvent::MouseButtonPress, {20, 20}, 1000);
  mouse(QEvent::MouseButtonRelease, {20, 20}, 1050);
  EXPECT_EQ(target.clicks, 0);
}

// Walks one miniature through normal, edit, pressed, dragged and released, rendering it after each
// step. The point (3, 3) lies inside the border and shows the bare fill, whose grey and alpha
// identify the state.
TEST_F(MiniWindowTest, TheMiniatureFillsByStateAndWritesEditUnlessDragged) {
  const QPoint inside(3, 3);
  const QImage normal = render(view());
  expectColor(normal.pixelColor(inside), 255, 128);
  EXPECT_EQ(textPixels(normal).dark, 0);

  view().setEdit(true);
  const QImage edit = render(view());
  expectColor(edit.pixelColor(inside), 191, 191);
  EXPECT_NE(edit.pixelColor(0, edit.height() / 2), edit.pixelColor(inside));  // the ants border
  EXPECT_GT(textPixels(edit).dark, 0);
  EXPECT_GT(textPixels(edit).white, 0);

  mouse(QEvent::MouseButtonPress, {20, 20}, 1000);
  const QImage down = render(view());
  expectColor(down.pixelColor(inside), 128, 191);
  EXPECT_GT(textPixels(down).dark, 0);
  EXPECT_EQ(textPixels(down).white, 0);  // only the dark word while pressed

  mouse(QEvent::MouseMove, {40, 30}, 1100);
  EXPECT_EQ(textPixels(render(view())).dark, 0);
  // The drag has moved the panel by (20, 10), so local (20, 20) is the same screen point as the
  // move's (40, 30). Held for 300 ms with a drag, the press sends no click.
  mouse(QEvent::MouseButtonRelease, {20, 20}, 1300);
  EXPECT_GT(textPixels(render(view())).dark, 0);  // back after the release
}

// Needs no fixture, as the plate stands alone. The centre gives the plate's own grey of 38; a
// value above 50 one pixel below the top edge can then only come from the lighter rim.
TEST(MiniBackgroundView, ADarkPlateWithALightRimAlongTheTop) {
  QXMiniBackgroundView background;
  background.resize(100, 60);
  const QImage image = render(background);
  expectColor(image.pixelColor(50, 30), 38, 230);
  EXPECT_GT(image.pixelColor(50, 1).red(), 50);
}

}  // namespace
}  // namespace app::screen_manager_ui::testing
