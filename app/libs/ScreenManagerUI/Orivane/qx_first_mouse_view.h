// Two small views of the region: QXFirstMouseView, a plain container that takes the first click
// of an inactive window (in Qt every widget does) and lets presses it does not handle go on to its
// parent; QXHighlightView, a rounded white 0.9 patch placed behind a text. GUI thread only.
#pragma once

#include <QWidget>

namespace app::screen_manager_ui {

class QXFirstMouseView : public QWidget {
 public:
  explicit QXFirstMouseView(QWidget* parent = nullptr);
  bool acceptsFirstMouse() const { return true; }
  bool allowsVibrancy() const { return true; }

  // A fill behind the children (none by default); painted with the corner radius and border.
  void setBackground(QColor fill, double cornerRadius = 0, QColor border = {}, double borderWidth = 0);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  QColor border_;
  double cornerRadius_ = 0;
  double borderWidth_ = 0;
};

class QXHighlightView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace app::screen_manager_ui
