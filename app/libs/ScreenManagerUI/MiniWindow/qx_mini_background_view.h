// QXMiniBackgroundView: the mini panel's background, a dark rounded plate with a light rim along
// its top and sides. No state.
#pragma once

#include <QWidget>

namespace app::screen_manager_ui {

class QXMiniBackgroundView final : public QWidget {
 public:
  explicit QXMiniBackgroundView(QWidget* parent = nullptr);

  bool acceptsFirstResponder() const { return true; }
  bool becomeFirstResponder() const { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace app::screen_manager_ui
