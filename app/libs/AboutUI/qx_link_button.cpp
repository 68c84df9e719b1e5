/*
 * Gives a push button the look of a link; both constructors end in the same styling step, which
 * changes copies of the button's palette and font and sets them back.
 */
#include "app/libs/AboutUI/qx_link_button.h"

namespace app::about_ui {

QXLinkButton::QXLinkButton(QWidget* parent) : QPushButton(parent) { configureLinkTitle(); }

QXLinkButton::QXLinkButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  configureLinkTitle();
}

// Brightness 0.62, not 0.81: at 0.81 the blue reads at 3.4:1 on the light window, under 4.5:1.
QColor QXLinkButton::linkColor() { return QColor::fromHsvF(0.58f, 0.75f, 0.62f, 1.0f); }

void QXLinkButton::configureLinkTitle() {
  setFlat(true);
  QPalette colours = palette();
  // Both text roles, so the colour holds whichever one a style draws with.
  for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText}) colours.setColor(role, linkColor());
  setPalette(colours);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
}

}  // namespace app::about_ui
