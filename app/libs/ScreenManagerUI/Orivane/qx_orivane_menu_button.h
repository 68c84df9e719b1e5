// QXOrivaneMenuButton: a toolbar button that pops its menu up 28 points below its top-left corner
// on a press and stays highlighted while the menu is open; its title is black. The menu is not
// owned. GUI thread only.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace app::screen_manager_ui {

class QXOrivaneMenuButton final : public QPushButton {
 public:
  explicit QXOrivaneMenuButton(QWidget* parent = nullptr);

  // After the interface file has set the title: logs it and makes it black.
  void awakeFromUi();
  QMenu* popUpMenu() const { return menu_; }
  void setPopUpMenu(QMenu* menu);
  bool acceptsFirstMouse() const { return true; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QPointer<QMenu> menu_;
};

}  // namespace app::screen_manager_ui
