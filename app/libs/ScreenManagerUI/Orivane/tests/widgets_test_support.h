// Shared by the region's widget tests: the manual main queue the test program installs, and mouse
// events as a person's pointer or as this process's own posts would make them.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWidget>

#include <memory>

#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "platform/coregraphics/posted_event_ledger.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::screen_manager_ui::testing {

std::shared_ptr<platform::dispatch::ManualMainQueue>& mainQueue();

inline const QPointingDevice* xtestPointer() {
  static const QPointingDevice device(QString::fromUtf8(selection_manager::QXXTestPointerDeviceName.data(),
                                                        qsizetype(selection_manager::QXXTestPointerDeviceName.size())),
                                      4242, QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
                                      QInputDevice::Capability::Position, 1, 3);
  return &device;
}

// A left-button event at the screen point `global`, delivered to `widget` (a move carries the held
// button); `posted` records it in the ledger first, as our poster does for what it sends.
inline void sendMouseAt(QWidget& widget, QEvent::Type type, QPoint global, bool posted = false) {
  if (posted && type != QEvent::MouseMove) {
    using platform::coregraphics::MouseEventKind;
    platform::coregraphics::posted_event_ledger().record(
        {type == QEvent::MouseButtonPress ? MouseEventKind::LeftMouseDown : MouseEventKind::LeftMouseUp, 0,
         double(global.x()), double(global.y())});
  }
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent event(type, QPointF(widget.mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier,
                    xtestPointer());
  QApplication::sendEvent(&widget, &event);
}

inline void sendMouse(QWidget& widget, QEvent::Type type, QPoint local, bool posted = false) {
  sendMouseAt(widget, type, widget.mapToGlobal(local), posted);
}

}  // namespace app::screen_manager_ui::testing
