// Activating the application: every visible window comes forward, and an overlay that never takes
// the focus is raised without the activation Qt warns about.
#include "app/libs/InterfaceHelpers/qx_activation.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <string>
#include <vector>

#include "app/libs/InterfaceHelpers/tests/qt_warnings.h"

namespace app::interface_helpers {
namespace {

TEST(QXActivation, WindowsThatNeverTakeTheFocusAreRaisedWithoutAQtWarning) {
  QWidget window;
  window.resize(200, 100);
  window.show();
  QWidget overlay;
  overlay.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  overlay.setAttribute(Qt::WA_ShowWithoutActivating);
  overlay.resize(50, 50);
  overlay.show();
  QWidget hidden;
  testing::QtWarnings warnings;
  QXActivateApplicationWindows();
  QApplication::processEvents();
  std::vector<std::string> lines = warnings.lines();
  // The offscreen platform of the unit tests cannot raise; a real display can.
  std::erase(lines, "This plugin does not support raise()");
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(overlay.isVisible());
  EXPECT_FALSE(hidden.isVisible()) << "a hidden window stays hidden";
}

}  // namespace
}  // namespace app::interface_helpers
