/*
 * Builds the reverse window from its form and shows one hosted view at a time inside the content
 * view. Replacing the root detaches the old view before its controller is let go, then centres the
 * new one and takes over its title. The back button only tells the delegate; closing is a separate
 * call that drops the root, closes the window and restores the rest frame.
 */
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_reverse_window_controller.h"

#include <cmath>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "ui_QXReverseWindowController.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"

namespace app::screen_manager_ui {

QXReverseWindowController::QXReverseWindowController() {
  auto* window = new QXReverseWindow;
  auto* content = new QXReverseWindowContentView(window);
  Ui::QXReverseWindowController ui;
  // The form object is local; its widgets live on under the content view, so only pointers to them
  // are kept.
  ui.setupUi(content);
  ::app::libs::l10n::QXL10nLocalizeTree(content);
  setWindow(window);
  contentView_ = content;
  reverseToolbarView_ = ui.reverseToolbarView;
  backButton_ = ui.backButton;
  titleTextField_ = ui.titleTextField;
  window->setMinimumSize(0, 0);
  window->resize(content->size());
  // With the window as context, the connection ends when the window is destroyed.
  QObject::connect(backButton_, &QPushButton::clicked, window, [this] { backButtonAction(backButton_); });
}

QXReverseWindow* QXReverseWindowController::reverseWindow() const { return static_cast<QXReverseWindow*>(window()); }

void QXReverseWindowController::setRootViewContoller(std::shared_ptr<QXViewController> controller) {
  // This has to precede the assignment, which may destroy the old controller: a controller deletes
  // its view only if the view has no parent.
  if (rootViewContoller_ && rootViewContoller_->view()) {
    rootViewContoller_->view()->hide();
    rootViewContoller_->view()->setParent(nullptr);
  }
  rootViewContoller_ = std::move(controller);
  // Without a new root the title stays as it was.
  if (!rootViewContoller_) return;
  if (QWidget* view = rootViewContoller_->view()) {
    const QSize size = view->size();
    // Content 600 wide and a view 301 wide give 149.5, rounded up to 150. A view wider than the
    // content gets a negative x and overhangs both sides.
    const int x = int(std::ceil(contentView_->width() * 0.5 - size.width() * 0.5));
    // y = 0 from the bottom; the top margin stays fixed as the window grows (a flexible bottom margin).
    view->setParent(contentView_);
    view->setGeometry(x, contentView_->height() - size.height(), size.width(), size.height());
    // Stacking works only between siblings, so it comes after setParent. It keeps a tall view from
    // covering the band.
    view->stackUnder(reverseToolbarView_);
    // Changing the parent hides a widget, so it must be shown again.
    view->show();
  }
  setTitle(rootViewContoller_->title().value_or("Untitled"));
}

void QXReverseWindowController::setTitle(const std::string& title) {
  titleTextField_->setText(QString::fromStdString(title));
}

std::string QXReverseWindowController::windowTitle() const { return titleTextField_->text().toStdString(); }

void QXReverseWindowController::backButtonAction(QAbstractButton* sender) {
  QXRegionUILog(__func__);
  if (delegate_) delegate_->reverseWindowControllerDidSelectClose(*this, sender);
}

void QXReverseWindowController::close() {
  QXRegionUILog(__func__);
  setRootViewContoller(nullptr);
  QXWindowController::close();
  // Comes last, so the next show starts from the rest frame wherever the user left the window.
  setWindowFrame(kDefaultFrame);
}

framework::foundation::CGRect QXReverseWindowController::windowFrame() const {
  const QRect g = window()->geometry();
  return QXFlipRectOnPrimaryScreen({{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}});
}

void QXReverseWindowController::setWindowFrame(framework::foundation::CGRect frame) {
  window()->setGeometry(QXWindowGeometryForScreenFrame(frame));
  // A hidden window gets its resize event only when shown, so the content is sized here; the
  // band's width on the next line depends on it.
  contentView_->setGeometry(window()->rect());
  reverseToolbarView_->setGeometry(0, 0, contentView_->width(), kQXReverseBandHeight);
}

}  // namespace app::screen_manager_ui
