/*
 * Opens the menu on the press itself and takes the highlight from the menu's opening and closing.
 * The mouse handlers don't call the base class, so a mouse click neither sets the down state by
 * itself nor emits clicked.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_menu_button.h"

#include <QMouseEvent>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"

namespace app::screen_manager_ui {

QXOrivaneMenuButton::QXOrivaneMenuButton(QWidget* parent) : QPushButton(parent) { setFocusPolicy(Qt::NoFocus); }

void QXOrivaneMenuButton::awakeFromUi() {
  QXRegionUILog(__func__, "self.title: " + text().toStdString());
  QPalette colours = palette();
  colours.setColor(QPalette::ButtonText, Qt::black);
  setPalette(colours);
}

void QXOrivaneMenuButton::setPopUpMenu(QMenu* menu) {
  // Drops both connections to this button, so a replaced menu no longer drives the highlight and
  // setting the same menu again does not connect it twice.
  if (menu_) menu_->disconnect(this);
  menu_ = menu;
  if (!menu) return;
  QObject::connect(menu, &QMenu::aboutToShow, this, [this] { setDown(true); });
  QObject::connect(menu, &QMenu::aboutToHide, this, [this] { setDown(false); });
}

void QXOrivaneMenuButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (menu_) menu_->popup(mapToGlobal(QPoint(0, 28)));
}

// The menu tracks the pointer from here on.
void QXOrivaneMenuButton::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void QXOrivaneMenuButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

}  // namespace app::screen_manager_ui
