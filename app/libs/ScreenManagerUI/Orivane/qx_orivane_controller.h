// QXOrivaneController: owns the overlay window and its selection frame view for one screen, and
// hands the frame the user made back to its delegate (the screen manager) when a drag ends. The
// displayed frame of an animation is set apart from the stored one. The delegate is held weakly.
// GUI thread only.
#pragma once

#include <QMenu>

#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_window.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_screen_window_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_view.h"

namespace app::screen_manager_ui {

class QXOrivaneController;

class QXOrivaneDelegate {
 public:
  virtual ~QXOrivaneDelegate() = default;
  virtual void orivaneSelectionWillChange(QXOrivaneController&) {}
  virtual void orivaneSelectionDidChange(QXOrivaneController&) {}
};

class QXOrivaneController final : public QXScreenWindowController, public QXSelectionViewDelegate {
 public:
  // On the main screen.
  QXOrivaneController();

  QXOrivaneWindow* orivaneWindow() const;
  QXSelectionView* selectionView() const;
  QWidget* contentView() const override;

  void setScreen(Screen screen) override;
  CGRect selectionFrame() const { return selectionFrame_; }
  void setSelectionFrame(CGRect frame);
  // What an animation shows; the stored frame stays.
  void setDisplaySelectionFrame(CGRect frame);
  CGSize nativeSize() const;
  void setNativeSize(CGSize size);
  bool proportionalResize() const;
  void setProportionalResize(bool proportional);

  void showWindow() override;
  void windowDidMove();
  // The toolbar's view in global bottom-left coordinates; zero without a view or window.
  CGRect toolbarFrame() const;
  void setAppMenu(QMenu* menu);
  void setSizeMenu(QMenu* menu);

  QXOrivaneDelegate* delegate() const { return delegate_; }
  void setDelegate(QXOrivaneDelegate* delegate) { delegate_ = delegate; }

  void selectionViewWillChange(QXSelectionView& view) override;
  void selectionViewDidChange(QXSelectionView& view) override;

 private:
  void frameOntoScreen();

  CGRect selectionFrame_;
  QXOrivaneDelegate* delegate_ = nullptr;
};

}  // namespace app::screen_manager_ui
