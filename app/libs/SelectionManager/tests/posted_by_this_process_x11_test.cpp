// Under the test services' X server: clicks on a real Qt window, one posted through this
// process's XTest poster and one made by xdotool, told apart; and the screens of the real list.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/x11_input_source.h"

namespace app::selection_manager {
namespace {

// The XInput2 button presses the application receives, each with its source device's name.
class PressFilter final : public QAbstractNativeEventFilter {
 public:
  explicit PressFilter(platform::coregraphics::XInputDevices& devices) : devices_(devices) {}
  // Watches without consuming: false on every path lets Qt go on delivering the event to the
  // window. Releases are skipped, and a newer press replaces the one held in source.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto event = platform::coregraphics::xinput_button_event(message, devices_.opcode());
    if (event && event->press) {
      const auto button = platform::coregraphics::poster_button(event->detail);
      // A device without a name becomes an empty string and a button the poster has no number for
      // becomes 99, so the press is still recorded and fails the comparisons in the test instead
      // of ending as a timeout.
      source = QXInputEventSource{devices_.name(event->source_id).value_or(""), button.value_or(99),
                                  {event->root_x, event->root_y}};
    }
    return false;
  }
  // Empty until a press arrives, which is what the tests wait on.
  std::optional<QXInputEventSource> source;

 private:
  platform::coregraphics::XInputDevices& devices_;
};

class X11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    // Has to be set before QApplication is made, which picks its platform then. The filter
    // understands xcb events alone.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Static because QApplication keeps using argc and argv for as long as it lives, well past the
    // end of this function.
    static int argc = 1;
    static char name[] = "SelectionManager_x11_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void SetUp() override {
    // Without a display the application was never made, so the tests are skipped rather than
    // failed.
    if (!app_) GTEST_SKIP() << "no X display";
  }
  static inline QApplication* app_ = nullptr;
};

TEST_F(X11Test, TheRealScreenListGivesTheFlippedFrameOfTheXScreen) {
  const auto screens = platform::coregraphics::NSScreens();
  ASSERT_FALSE(screens.empty());
  const auto& main = screens.front();
  // One X screen: its frame in bottom-left points is its top-left bounds, flipped about itself.
  EXPECT_EQ(main.frame.x, main.bounds.x);
  EXPECT_EQ(main.frame.y, main.bounds.height - main.bounds.y - main.bounds.height);
  EXPECT_GT(main.frame.width, 0);
  const auto selection = screen_manager_ui::QXScreenSelection::zoom100SelectionForClientSize({800, 600}, main);
  const auto event = selection->displayEventFrame();
  // The selection is centred at 100 % and rounded up in bottom-left points. On a 1440 x 900 screen
  // at the origin, x = 720 - 400 = 320 and y = 450 - 300 = 150, which flips to 900 - 150 - 600 =
  // 150 from the top.
  EXPECT_EQ(event.origin.x, main.bounds.x + std::ceil(main.bounds.width / 2 - 400));
  EXPECT_EQ(event.origin.y, main.bounds.y + main.bounds.height - std::ceil(main.bounds.height / 2 - 300) - 600);
  EXPECT_TRUE(isValid(main));
}

TEST_F(X11Test, OurXTestClickIsOursAndXdotoolsIsNot) {
  auto devices = platform::coregraphics::x_input_devices();
  ASSERT_TRUE(devices) << devices.error();
  PressFilter filter(**devices);
  app_->installNativeEventFilter(&filter);
  QWidget window;
  window.setGeometry(100, 100, 300, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Asked of the window rather than computed from the geometry, since a window manager may have
  // placed it elsewhere.
  const QPoint centre = window.mapToGlobal(QPoint(150, 100));

  auto poster = platform::coregraphics::xtest_event_poster();
  ASSERT_TRUE(poster) << poster.error().message;
  using platform::coregraphics::MouseEventKind;
  using platform::coregraphics::PostedMouse;
  ASSERT_TRUE((*poster)->post(PostedMouse{MouseEventKind::LeftMouseDown, 0, double(centre.x()), double(centre.y())}));
  ASSERT_TRUE((*poster)->post(PostedMouse{MouseEventKind::LeftMouseUp, 0, double(centre.x()), double(centre.y())}));
  // The press comes in through Qt's event loop, which this wait keeps running for up to five
  // seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return filter.source.has_value(); }, 5000));
  const QXInputEventSource posted = *filter.source;
  EXPECT_EQ(posted.deviceName, QXXTestPointerDeviceName);
  EXPECT_EQ(posted.button, 0u);
  EXPECT_EQ(posted.rootPoint, (CGPoint{double(centre.x()), double(centre.y())}));
  // No ledger is passed, so the answer rests on what the poster itself recorded for the click
  // above.
  EXPECT_TRUE(QXEventWasPostedByThisProcess(posted));

  // xdotool posts through the same XTEST device; only the ledger tells it apart.
  filter.source.reset();
  // Still inside the 300 x 200 window, at (190, 120), so the press is received, but away from the
  // point posted before.
  const QPoint other = centre + QPoint(40, 20);
  const std::string command = fmt::format("xdotool mousemove {} {} click 1", other.x(), other.y());
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The first press was cleared above; otherwise this wait would end at once with it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return filter.source.has_value(); }, 5000));
  EXPECT_EQ(filter.source->deviceName, QXXTestPointerDeviceName);
  EXPECT_FALSE(QXEventWasPostedByThisProcess(*filter.source));
  app_->removeNativeEventFilter(&filter);
}

}  // namespace
}  // namespace app::selection_manager
