// Test helper: what the X server shows where a window lies, once the window is mapped and painted.
// The picture is also kept as "<name>.png" in the test's working folder.
#pragma once

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <string>

namespace app::interface_helpers::testing {

inline QImage screenshotOf(QWidget& window, const std::string& name) {
  if (!QTest::qWaitForWindowExposed(&window, 5000)) return {};
  QTest::qWait(300);
  const QRect frame = window.frameGeometry();
  QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  QImage image = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
  image.save(QString::fromStdString(name + ".png"));
  return image;
}

}  // namespace app::interface_helpers::testing
