#include "app/libs/ScreenManagerUI/Orivane/qx_region_event.h"

#include <QPointingDevice>

#include <cmath>

#include "app/libs/SelectionManager/ns_screen_extra.h"

namespace app::screen_manager_ui {

bool QXRegionEventWasPostedByThisProcess(const QMouseEvent& event) {
  selection_manager::QXInputEventSource source;
  if (const QPointingDevice* device = event.pointingDevice()) source.deviceName = device->name().toStdString();
  // A release reports no button held; its own button is the one that changed.
  switch (event.button()) {
    case Qt::RightButton: source.button = 1; break;
    case Qt::MiddleButton: source.button = 2; break;
    default: source.button = 0; break;
  }
  const QPointF global = event.globalPosition();
  source.rootPoint = {std::round(global.x()), std::round(global.y())};
  return selection_manager::QXEventWasPostedByThisProcess(source);
}

framework::foundation::CGPoint QXRegionLocationInWindow(const QMouseEvent& event, const QWidget& window) {
  const QPointF local = window.mapFromGlobal(event.globalPosition());
  return {local.x(), window.height() - local.y()};
}

QRect QXRegionToQt(const framework::foundation::CGRect& r, double height) {
  return QRect(int(std::lround(r.origin.x)), int(std::lround(height - r.origin.y - r.size.height)),
               int(std::lround(r.size.width)), int(std::lround(r.size.height)));
}

framework::foundation::CGRect QXRegionFromQt(const QRect& r, double height) {
  return {{double(r.x()), height - r.y() - r.height()}, {double(r.width()), double(r.height())}};
}

}  // namespace app::screen_manager_ui
