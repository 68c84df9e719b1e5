// QXMiniWindowController: owns the mini panel (from QXMiniWindowController.ui) with its miniature
// and stands for the region controller it is given: hovering the miniature shows the region on
// screen with marching ants, the panel one level above it; leaving returns the panel to level 25
// and orders the region out, unless the exit was disabled once (an edit started from a click).
// The region controller is held weakly. GUI thread only.
#pragma once

#include <QPointer>
#include <QPushButton>

#include <memory>

#include "app/libs/ScreenManagerUI/MiniWindow/ns_mini_selection_view.h"
#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_controller.h"

namespace app::screen_manager_ui {

class QXMiniWindowController final : public QXWindowController {
 public:
  QXMiniWindowController();
  ~QXMiniWindowController() override;

  QXMiniWindow* miniWindow() const;
  NSMiniSelectionView* selectionView() const { return selectionView_; }
  QPushButton* closeButton() const { return closeButton_; }

  std::shared_ptr<QXOrivaneController> orivane() const { return orivane_.lock(); }
  void setOrivane(std::weak_ptr<QXOrivaneController> orivane) { orivane_ = std::move(orivane); }
  bool mouseExitDisabled() const { return mouseExitDisabled_; }
  void setMouseExitDisabled(bool disabled) { mouseExitDisabled_ = disabled; }

  // The tracking area over the miniature.
  void mouseEntered();
  void mouseExited();
  // The miniature's own control action; clicks go to its edit target instead.
  void editAction();
  void closeButtonAction();

 private:
  void windowDidLoad();

  QPointer<NSMiniSelectionView> selectionView_;
  QPointer<QPushButton> closeButton_;
  std::weak_ptr<QXOrivaneController> orivane_;
  bool mouseExitDisabled_ = false;
};

}  // namespace app::screen_manager_ui
