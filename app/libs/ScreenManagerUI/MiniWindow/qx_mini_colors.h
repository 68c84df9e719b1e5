// The mini window's greys, in the calibrated white space of the connection options' colours.
#pragma once

#include <QColor>

#include "app/libs/ConnectionOptions/Mac/connection_options_extensions.h"

namespace app::screen_manager_ui {

inline QColor QXMiniCalibratedWhite(double white, double alpha) {
  return connection_options::toQColor(connection_options::NativeColor::calibratedWhite(white, alpha));
}

}  // namespace app::screen_manager_ui
