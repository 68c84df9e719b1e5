// Shared by the region's widget tests: the manual main queue the test program installs, and mouse
// events as a person's pointer makes them.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <memory>

#include "platform/dispatch/manual_main_queue.h"

namespace app::screen_manager_ui::testing {

std::shared_ptr<platform::dispatch::ManualMainQueue>& mainQueue();

// A person's left-button event at the screen point `global`, delivered to `widget` (a move carries
// the held button). Events this process posted are told apart only by their X source device,
// which a synthesised event has not: those are tested on a real X server (region_x11_test.cpp).
inline void sendMouseAt(QWidget& widget, QEvent::Type type, QPoint global) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent event(type, QPointF(widget.mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

inline void sendMouse(QWidget& widget, QEvent::Type type, QPoint local) {
  sendMouseAt(widget, type, widget.mapToGlobal(local));
}

}  // namespace app::screen_manager_ui::testing
