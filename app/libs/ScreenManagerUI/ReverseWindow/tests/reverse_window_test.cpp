// The reverse window and the window-content adapter under the offscreen platform. Run once more
// with QT_SCALE_FACTOR=2, where one device pixel is half a point.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/libs/ScreenManagerUI/ReverseWindow/qx_reverse_window_controller.h"
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_window_content_view_controller.h"

namespace app::screen_manager_ui {
namespace {

// Its label starts without a parent, so the base class deletes it unless the content view holds it
// at that moment.
class HostedScreen final : public QXViewController {
 public:
  HostedScreen(QSize size, std::optional<std::string> title) {
    auto* view = new QLabel("hosted");
    // The size must be set before hosting, because the controller centres the view by it.
    view->resize(size);
    setView(view);
    setTitle(std::move(title));
  }
};

// Counts the requests and does not close anything, so a test can tell the click from the close.
class RecordingReverseDelegate final : public QXReverseWindowControllerDelegate {
 public:
  void reverseWindowControllerDidSelectClose(QXReverseWindowController&, QAbstractButton*) override { ++closes; }
  int closes = 0;
};

TEST(ReverseWindow, TheRootScreenIsPlacedUnderTheBandAndTitled) {
  QXReverseWindowController controller;
  // The odd width leaves a half point when centred, which shows the rounding up. The missing title
  // brings out the fallback.
  auto hosted = std::make_shared<HostedScreen>(QSize(301, 200), std::nullopt);
  controller.setRootViewContoller(hosted);
  EXPECT_EQ(controller.windowTitle(), "Untitled");
  QWidget* view = hosted->view();
  EXPECT_EQ(view->parentWidget(), controller.contentView());
  // x = ceil(600 / 2 - 301 / 2) = 150; y = 0 from the bottom of the 400-point content.
  EXPECT_EQ(view->geometry(), QRect(150, 200, 301, 200));

  auto titled = std::make_shared<HostedScreen>(QSize(100, 100), "Settings");
  controller.setRootViewContoller(titled);
  EXPECT_EQ(controller.windowTitle(), "Settings");
  // The test still holds the first screen, so its view outlives the replacement and can be
  // examined here.
  EXPECT_EQ(view->parentWidget(), nullptr);
  // A nil root removes the old one too.
  controller.setRootViewContoller(nullptr);
  EXPECT_EQ(titled->view()->parentWidget(), nullptr);
  // The controller keeps no reference either, not just no view.
  EXPECT_EQ(controller.rootViewContoller(), nullptr);
}

TEST(ReverseWindow, ClosingDropsTheScreenAndRestsTheFrame) {
  QXReverseWindowController controller;
  RecordingReverseDelegate delegate;
  controller.setDelegate(&delegate);
  // Differs from the rest frame in both origin and size, so closing has to restore each of them.
  controller.setWindowFrame({{300, 200}, {900, 700}});
  controller.showWindow();
  controller.setRootViewContoller(std::make_shared<HostedScreen>(QSize(50, 50), "A"));
  controller.backButton()->click();
  // The click only reports to the delegate; the window is closed by the explicit call below.
  EXPECT_EQ(delegate.closes, 1);
  controller.close();
  EXPECT_EQ(controller.rootViewContoller(), nullptr);
  EXPECT_FALSE(controller.window()->isVisible());
  // The frame is converted to Qt's top-left coordinates when set and back when read, so this
  // checks the round trip too.
  EXPECT_EQ(controller.windowFrame(), QXReverseWindowController::kDefaultFrame);
  // The band takes the rest frame's width of 600 although the window is already hidden.
  EXPECT_EQ(controller.reverseToolbarView()->geometry(), QRect(0, 0, 600, 38));
}

TEST(ReverseWindow, TheSeparatorIsOneDevicePixel) {
  QXReverseWindowController controller;
  controller.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
  auto* content = static_cast<QXReverseWindowContentView*>(controller.contentView());
  const QRectF separator = content->separatorRect();
  const char* scale = std::getenv("QT_SCALE_FACTOR");
  // Follows the scale the run was started with: 0.5 for a factor of 2, otherwise 1.
  const double expected = scale && std::string(scale) == "2" ? 0.5 : 1.0;
  EXPECT_DOUBLE_EQ(separator.height(), expected);
  // For QRectF the bottom is top plus height, 37.5 + 0.5 or 37 + 1, so it is 38 at either scale.
  EXPECT_DOUBLE_EQ(separator.bottom(), 38.0);
}

TEST(ReverseWindow, TheBandTakesTheActiveColourOnlyWhileKey) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
  const struct {
    const char* name;
    std::optional<QPalette> palette;  // none: the application's own
    QColor active;
  } cases[] = {
      {"light", std::nullopt, QColor::fromRgbF(0.86f, 0.86f, 0.86f)},
      {"dark", dark, QColor(0x1e, 0x1e, 0x1e)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QXReverseWindowController controller;
    // Set on the window alone; the content and the band inherit it.
    if (c.palette) controller.window()->setPalette(*c.palette);
    controller.showWindow();
    QWidget* window = controller.window();
    window->activateWindow();
    // Some platforms never activate a window, and then neither colour state can be checked.
    if (!QTest::qWaitForWindowActive(window, 2000)) GTEST_SKIP() << "the platform does not activate windows";
    auto* content = static_cast<QXReverseWindowContentView*>(controller.contentView());
    EXPECT_EQ(content->bandColor(), c.active);
    EXPECT_EQ(controller.reverseToolbarView()->fillColor(), content->bandColor());
    // Only one window is active at a time, so activating this one takes the key state from the
    // reverse window.
    QWidget other;
    other.show();
    other.activateWindow();
    // Activation has worked once by now, so a failure here is an error and not a reason to skip.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 2000));
    EXPECT_EQ(content->bandColor(), content->palette().color(QPalette::Window));
    EXPECT_EQ(controller.reverseToolbarView()->fillColor(), content->bandColor());
  }
}

// A source with a titled window and separate content, or with neither: then both the window and
// the content view are null.
class PlainWindowController final : public QXWindowController {
 public:
  explicit PlainWindowController(bool withWindow) {
    if (!withWindow) return;
    auto* window = new QWidget;
    window->setWindowTitle("Preferences");
    content_ = new QLabel("content", window);
    content_->setGeometry(0, 0, 120, 80);
    setWindow(window);
  }
  QWidget* contentView() const override { return content_; }

 private:
  // Clears itself when the adapter deletes the content, so the source is not left with a dangling
  // pointer.
  QPointer<QWidget> content_;
};

TEST(WindowContentViewController, TakesTheTitleAndContentOrAssertsWithoutAWindow) {
  auto source = std::make_shared<PlainWindowController>(true);
  QWidget* content = source->contentView();
  {
    // The inner scope ends the adapter first. The content has no parent by then and is deleted
    // with it, while the source and its window live on, so the raw pointer must not be used
    // afterwards.
    QXWindowContentViewController adapter(source);
    EXPECT_EQ(adapter.title(), "Preferences");
    EXPECT_EQ(adapter.view(), content);
    EXPECT_EQ(content->parentWidget(), nullptr);
  }
  // The assertion is reported and construction goes on, so the empty adapter can still be
  // examined.
  QXWindowContentViewController empty(std::make_shared<PlainWindowController>(false));
  EXPECT_EQ(empty.view(), nullptr);
  // The title is unset, not an empty string, so a host would fall back to its own.
  EXPECT_FALSE(empty.title());
}

}  // namespace
}  // namespace app::screen_manager_ui
