// QXSemaphoreContainerView: the toolbar's close, minimize and zoom cluster. The pointer entering
// it shows the "over" images, leaving it the "up" ones; a disabled button keeps its image. Each
// button's image name is kept in its "imageName" property. GUI thread only.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <string>

namespace app::screen_manager_ui {

inline constexpr char kQXImageNameProperty[] = "imageName";

class QXSemaphoreContainerView final : public QWidget {
 public:
  explicit QXSemaphoreContainerView(QWidget* parent = nullptr);

  // Finds the three buttons among its children by their object names.
  void awakeFromUi();
  QPushButton* semaphoreCloseButton() const { return close_; }
  QPushButton* semaphoreMinimizeButton() const { return minimize_; }
  QPushButton* semaphoreZoomButton() const { return zoom_; }

  // The "up" images, on the main queue.
  void reset();
  void setSemaphoreRollover(bool over);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPointer<QPushButton> close_;
  QPointer<QPushButton> minimize_;
  QPointer<QPushButton> zoom_;
};

}  // namespace app::screen_manager_ui
