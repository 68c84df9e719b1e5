// A button that looks like a link: its title in a calibrated blue (hue 0.58, saturation 0.75,
// value 0.81), underlined, in the button's font, with the pointing-hand cursor over it. Made in
// code or from an interface file alike. Main thread only.
#pragma once

#include <QtWidgets/QPushButton>

namespace app::about_ui {

class QXLinkButton : public QPushButton {
 public:
  explicit QXLinkButton(QWidget* parent = nullptr);
  explicit QXLinkButton(const QString& title, QWidget* parent = nullptr);

  static QColor linkColor();

 private:
  void configureLinkTitle();
};

}  // namespace app::about_ui
