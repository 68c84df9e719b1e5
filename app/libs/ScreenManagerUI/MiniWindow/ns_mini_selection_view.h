// NSMiniSelectionView: the miniature of the region inside the mini panel. It is drawn light, or
// highlighted with ants borders and the word "Edit" in edit state, darker while pressed. Every
// press moves the panel by the pointer's travel; a press counts as a click (sending the edit
// action to the target) when it ends within 0.15 s or no drag came in between. The edit target is
// held weakly and must outlive its use (the screen manager lives for the whole program). GUI
// thread only.
#pragma once

#include <QBrush>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "framework/Foundation/geometry.h"

namespace app::screen_manager_ui {

class NSMiniSelectionView;

// Who hears the miniature's clicks (the screen manager's edit of the selection).
class QXMiniSelectionEditTarget {
 public:
  virtual ~QXMiniSelectionEditTarget() = default;
  virtual void editSelection(NSMiniSelectionView& sender) = 0;
};

class NSMiniSelectionView final : public QWidget {
 public:
  // A press shorter than this is a click even with a drag.
  static constexpr double kClickDuration = 0.15;

  explicit NSMiniSelectionView(QWidget* parent = nullptr);

  bool edit() const { return edit_; }
  // Redraws; the panel's shadow follows now and 0.1 s and 1 s later.
  void setEdit(bool edit);
  QXMiniSelectionEditTarget* editTarget() const { return editTarget_; }
  void setEditTarget(QXMiniSelectionEditTarget* target) { editTarget_ = target; }

  bool buttonDown() const { return buttonDown_; }
  bool dragged() const { return dragged_; }
  framework::foundation::CGPoint mouseDownLocation() const { return mouseDownLocation_; }
  framework::foundation::CGPoint windowDownOrigin() const { return windowDownOrigin_; }
  double mouseDownTimestamp() const { return mouseDownTimestamp_; }
  bool acceptsFirstMouse() const { return true; }
  // The pattern of the ants borders, made on first use.
  const QBrush& antsColor();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void moveWithEvent(const QMouseEvent& event);
  void sendAction();

  std::optional<QBrush> antsColor_;
  bool buttonDown_ = false;
  framework::foundation::CGPoint mouseDownLocation_;
  framework::foundation::CGPoint windowDownOrigin_;
  double mouseDownTimestamp_ = 0;
  bool dragged_ = false;
  bool edit_ = false;
  QXMiniSelectionEditTarget* editTarget_ = nullptr;
};

}  // namespace app::screen_manager_ui
