/*
 * Tells whether this process posted a mouse event, and converts points and rectangles between Qt's
 * y-down coordinates and y-up ones.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_region_event.h"

#include <cmath>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_input_sources.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"

namespace app::screen_manager_ui {

bool QXRegionEventWasPostedByThisProcess(const QMouseEvent& event) {
  // Without its X source an event is a person's: Qt's own device is the master pointer for all.
  return QXRegionInputWasPostedByThisProcess(event);
}

framework::foundation::CGPoint QXRegionLocationInWindow(const QMouseEvent& event, const QWidget& window) {
  // Starts from the global position, so the event may have been delivered to another widget. In a
  // window 600 high, local y 100 becomes 500.
  const QPointF local = window.mapFromGlobal(event.globalPosition());
  return {local.x(), window.height() - local.y()};
}

QRect QXRegionToQt(const framework::foundation::CGRect& r, double height) {
  // With height 100, a rectangle at y 10 and 20 high gets top 100 - 10 - 20 = 70. Position and
  // size are rounded separately.
  return QRect(int(std::lround(r.origin.x)), int(std::lround(height - r.origin.y - r.size.height)),
               int(std::lround(r.size.width)), int(std::lround(r.size.height)));
}

framework::foundation::CGRect QXRegionFromQt(const QRect& r, double height) {
  return {{double(r.x()), height - r.y() - r.height()}, {double(r.width()), double(r.height())}};
}

}  // namespace app::screen_manager_ui
