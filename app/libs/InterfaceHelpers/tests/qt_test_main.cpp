// The Qt tests' main: one QApplication for the whole run. With QX_TEST_XVFB it first starts a
// private Xvfb and puts the application on it, so that windows are real X windows a screenshot sees.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <cstdlib>
#include <memory>

#ifdef QX_TEST_XVFB
#include "platform/coregraphics/tests/private_xvfb.h"
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef QX_TEST_XVFB
  // Listing the tests needs no server.
  std::unique_ptr<platform::coregraphics::PrivateXvfb> xvfb;
  if (!::testing::GTEST_FLAG(list_tests)) {
    xvfb = std::make_unique<platform::coregraphics::PrivateXvfb>("1024x768x24");
    if (xvfb->name().empty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
    setenv("DISPLAY", xvfb->name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
#endif
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
