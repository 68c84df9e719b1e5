#include "app/libs/AboutUI/qx_link_button.h"

namespace app::about_ui {

QXLinkButton::QXLinkButton(QWidget* parent) : QPushButton(parent) { configureLinkTitle(); }

QXLinkButton::QXLinkButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  configureLinkTitle();
}

QColor QXLinkButton::linkColor() { return QColor::fromHsvF(0.58f, 0.75f, 0.81f, 1.0f); }

void QXLinkButton::configureLinkTitle() {
  setFlat(true);
  QPalette colours = palette();
  for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText}) colours.setColor(role, linkColor());
  setPalette(colours);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
}

}  // namespace app::about_ui
