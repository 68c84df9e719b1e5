/*
 * Walks Qt's top-level widgets, skips the hidden ones, raises the rest in list order and asks for
 * focus where window flags allow it.
 */
#include "app/libs/InterfaceHelpers/qx_activation.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace app::interface_helpers {

void QXActivateApplicationWindows() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    widget->raise();
    if (!widget->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) widget->activateWindow();
  }
}

}  // namespace app::interface_helpers
