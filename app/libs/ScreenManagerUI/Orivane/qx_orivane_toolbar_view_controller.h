// QXOrivaneToolbarViewController: the bar inside the selection frame: the window-control cluster,
// the application and size menu buttons, the dimensions title, the preferences button and the
// connection-options control (light toolbar style, periodic updates) at its right. Its view comes
// from QXOrivaneToolbarViewController.ui on the first view() and is owned by whoever it is added
// to (the selection frame's host view); the controller owns the connection-options control. The
// delegate is held weakly. GUI thread only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "app/libs/ConnectionOptions/Mac/connection_options_view_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_menu_button.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_semaphore_container_view.h"

namespace app::screen_manager_ui {

class QXOrivaneToolbarViewController;

// Every operation is optional: the default does nothing.
class QXOrivaneToolbarProtocol {
 public:
  virtual ~QXOrivaneToolbarProtocol() = default;
  virtual void orivaneToolbarCloseButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) {}
  virtual void orivaneToolbarMinimizeButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) {}
  virtual void orivaneToolbarZoomButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) {}
  virtual void orivaneToolbarPreferencesButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) {}
};

class QXOrivaneToolbarViewController {
 public:
  explicit QXOrivaneToolbarViewController(connection_options::ConnectionOptionsEnvironment environment = {});
  ~QXOrivaneToolbarViewController();
  QXOrivaneToolbarViewController(const QXOrivaneToolbarViewController&) = delete;
  QXOrivaneToolbarViewController& operator=(const QXOrivaneToolbarViewController&) = delete;

  QWidget* view();

  QXOrivaneToolbarProtocol* delegate() const { return delegate_; }
  void setDelegate(QXOrivaneToolbarProtocol* delegate) { delegate_ = delegate; }

  QXSemaphoreContainerView* semaphoreContainerView() const { return semaphoreContainerView_; }
  QLabel* titleTextField() const { return titleTextField_; }
  QXOrivaneMenuButton* tessaronButton() const { return tessaronButton_; }
  QXOrivaneMenuButton* sizeButton() const { return sizeButton_; }
  QPushButton* preferencesButton() const { return preferencesButton_; }
  QPushButton* semaphoreCloseButton() const { return semaphoreContainerView_->semaphoreCloseButton(); }
  QPushButton* semaphoreMinimizeButton() const { return semaphoreContainerView_->semaphoreMinimizeButton(); }
  QPushButton* semaphoreZoomButton() const { return semaphoreContainerView_->semaphoreZoomButton(); }
  const connection_options::ConnectionOptionsViewController::Ptr& connectionOptionsViewController() const {
    return connectionOptionsViewController_;
  }
  QPushButton* accessoryButton() const { return accessoryButton_; }
  // Placed left of the size button, its own size kept; the previous one leaves the toolbar.
  void setAccessoryButton(QPushButton* button);
  // The title keeps clear of the size button exactly while this is active.
  bool sizeButtonDimensionTitleConstraintActive() const { return dimensionTitleConstraintActive_; }

  // Hides what does not fit the view's width and places the rest.
  void layoutViews();

  void semaphoreCloseAction(QAbstractButton* sender);
  void semaphoreMinimizeAction(QAbstractButton* sender);
  void semaphoreZoomAction(QAbstractButton* sender);
  void preferencesAction(QAbstractButton* sender);
  void tessaronAction();
  void sizeAction();

 private:
  void viewDidLoad();
  void placeViews();

  connection_options::ConnectionOptionsEnvironment environment_;
  QPointer<QWidget> view_;
  QXOrivaneToolbarProtocol* delegate_ = nullptr;
  QPointer<QXSemaphoreContainerView> semaphoreContainerView_;
  QPointer<QLabel> titleTextField_;
  QPointer<QXOrivaneMenuButton> tessaronButton_;
  QPointer<QXOrivaneMenuButton> sizeButton_;
  QPointer<QPushButton> preferencesButton_;
  QPointer<QPushButton> accessoryButton_;
  connection_options::ConnectionOptionsViewController::Ptr connectionOptionsViewController_;
  bool dimensionTitleConstraintActive_ = true;
};

}  // namespace app::screen_manager_ui
