// The About and Feedback windows as real X windows.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QTextBrowser>

#include <chrono>

#include "app/libs/AboutUI/qx_about_window_controller.h"
#include "app/libs/AboutUI/qx_link_button.h"
#include "app/libs/InterfaceHelpers/tests/window_screenshot.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::about_ui {
namespace {

using namespace std::chrono_literals;

// Whether `area` of the picture holds dark text on a light ground.
bool inked(const QImage& shot, const QRect& area) {
  // Both flags start false, so an empty area, such as a widget clipped entirely outside the
  // window, does not count as inked. One pixel below 120 and one above 200 are enough; an evenly
  // coloured area fails.
  bool dark = false;
  bool light = false;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const int lightness = shot.pixelColor(x, y).lightness();
      dark = dark || lightness < 120;
      light = light || lightness > 200;
    }
  }
  return dark && light;
}

TEST(AboutWindowsX11, AboutShowsNameVersionAndCredits) {
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  QXAboutEnvironment environment;
  environment.mainQueue = queue;
  environment.versionString = "4.2 (123)";
  environment.appName = "Tessaron Drennor";
  QXAboutWindowController about(environment);
  about.window()->move(30, 30);
  about.showWindow();
  // The rectangle is moved into window coordinates and cut to the window, so inked() does not ask
  // for pixels outside the picture.
  const auto areaOf = [&](QWidget* widget) {
    return QRect(widget->mapTo(about.window(), QPoint(0, 0)), widget->size()) & about.window()->rect();
  };
  const QImage before = interface_helpers::testing::screenshotOf(*about.window(), "about_window_loading");
  // The inset of 4 pixels on each side keeps the edge of the widget, such as a frame, from being
  // taken for text.
  EXPECT_FALSE(inked(before, areaOf(about.creditsWebView()).adjusted(4, 4, -4, -4))) << "hidden while loading";
  // Time on the manual queue moves only by hand, while qWait spins Qt's event loop in real time.
  // Both come before the second picture, so that queued work is done and its repaint has happened.
  queue->advance(500ms);
  QTest::qWait(400);
  const QImage shot = interface_helpers::testing::screenshotOf(*about.window(), "about_window");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), about.window()->size());
  EXPECT_TRUE(inked(shot, areaOf(about.appNameTextField())));
  EXPECT_TRUE(inked(shot, areaOf(about.versionTextField())));
  EXPECT_TRUE(inked(shot, areaOf(about.creditsWebView()).adjusted(4, 4, -4, -4)));
}

TEST(AboutWindowsX11, FeedbackShowsItsLink) {
  QXFeedbackWindowController feedback("feedback@example.com");
  feedback.window()->move(500, 30);
  feedback.showWindow();
  const QImage shot = interface_helpers::testing::screenshotOf(*feedback.window(), "feedback_window");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), feedback.window()->size());
  const QRect button = QRect(feedback.feedbackButton()->mapTo(feedback.window(), QPoint(0, 0)),
                             feedback.feedbackButton()->size()) & shot.rect();
  // A single pixel decides: (0, 100, 220) passes, while grey (200, 200, 200) fails because its
  // blue does not exceed its red by more than 60.
  bool blue = false;
  for (int y = button.top(); y <= button.bottom() && !blue; ++y) {
    for (int x = button.left(); x <= button.right() && !blue; ++x) {
      const QColor c = shot.pixelColor(x, y);
      blue = c.blue() > c.red() + 60 && c.blue() > 120;
    }
  }
  EXPECT_TRUE(blue) << "the link's blue title";
}

}  // namespace
}  // namespace app::about_ui
