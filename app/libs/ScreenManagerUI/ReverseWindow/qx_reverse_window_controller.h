// QXReverseWindowController: the ordinary movable window into which the region "turns" to show
// one of the application's own screens, with the region's toolbar become its title band. It owns
// its window (from QXReverseWindowController.ui) and the hosted view controller; the delegate is
// held weakly. Closing drops the hosted screen and puts the window back at its rest frame. GUI
// thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <string>

#include "app/libs/ScreenManagerUI/Orivane/qx_screen_window_controller.h"
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_reverse_window.h"
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_view_controller.h"

namespace app::screen_manager_ui {

class QXReverseWindowController;

class QXReverseWindowControllerDelegate {
 public:
  virtual ~QXReverseWindowControllerDelegate() = default;
  virtual void reverseWindowControllerDidSelectClose(QXReverseWindowController& controller, QAbstractButton* sender) = 0;
};

class QXReverseWindowController final : public QXWindowController {
 public:
  static constexpr framework::foundation::CGRect kDefaultFrame{{100, 100}, {600, 400}};

  QXReverseWindowController();

  QXReverseWindow* reverseWindow() const;
  QWidget* contentView() const override { return contentView_; }
  QXReverseToolbarView* reverseToolbarView() const { return reverseToolbarView_; }
  QPushButton* backButton() const { return backButton_; }
  QLabel* titleTextField() const { return titleTextField_; }

  // Spelled as the rest of the program knows it.
  const std::shared_ptr<QXViewController>& rootViewContoller() const { return rootViewContoller_; }
  void setRootViewContoller(std::shared_ptr<QXViewController> controller);
  void setTitle(const std::string& title);
  std::string windowTitle() const;

  void backButtonAction(QAbstractButton* sender);
  void close() override;
  // The window's frame in global bottom-left coordinates.
  framework::foundation::CGRect windowFrame() const;
  void setWindowFrame(framework::foundation::CGRect frame);

  QXReverseWindowControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(QXReverseWindowControllerDelegate* delegate) { delegate_ = delegate; }

 private:
  QPointer<QXReverseWindowContentView> contentView_;
  QPointer<QXReverseToolbarView> reverseToolbarView_;
  QPointer<QPushButton> backButton_;
  QPointer<QLabel> titleTextField_;
  std::shared_ptr<QXViewController> rootViewContoller_;
  QXReverseWindowControllerDelegate* delegate_ = nullptr;
};

}  // namespace app::screen_manager_ui
