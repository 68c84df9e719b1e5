// The few palette colours the region's views paint with, as the application's appearance defines
// them (grey 353331, dark grey 282624, the active toolbar's white 0.86). GUI thread only.
#pragma once

#include <QColor>

namespace app::screen_manager_ui {

inline QColor QXRegionGrayColor() { return QColor(0x35, 0x33, 0x31); }
inline QColor QXRegionDarkGrayColor() { return QColor(0x28, 0x26, 0x24); }
inline QColor QXRegionActiveToolbarColor() { return QColor::fromRgbF(0.86f, 0.86f, 0.86f); }
inline QColor QXRegionWhite(double white, double alpha) {
  return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

}  // namespace app::screen_manager_ui
