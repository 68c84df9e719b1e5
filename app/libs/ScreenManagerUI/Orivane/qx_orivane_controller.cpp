/*
 * Ties the region's window and selection view to a screen and a delegate. Settings pass down to
 * the view, and changes made in the view come back through the selectionView callbacks once
 * showWindow has made this controller the view's delegate. Screen frames are bottom-left and
 * become Qt geometry when the window is placed. Most calls do nothing when there is no view.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_controller.h"

#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "engine/sorvik_utils/log.h"
#include "framework/Foundation/qx_assertion.h"
#include "framework/Foundation/qx_geometry.h"

namespace app::screen_manager_ui {

QXOrivaneController::QXOrivaneController() {
  auto* window = new QXOrivaneWindow;
  window->setWindowTitle("Orivane");
  setWindow(window);
  // Calls the base version by name, which leaves out this class's toolbar reset and framing;
  // showWindow places the window later.
  QXScreenWindowController::setScreen(platform::coregraphics::NSMainScreen());
}

QXOrivaneWindow* QXOrivaneController::orivaneWindow() const { return static_cast<QXOrivaneWindow*>(window()); }

QXSelectionView* QXOrivaneController::selectionView() const {
  return orivaneWindow() ? orivaneWindow()->contentView() : nullptr;
}

QWidget* QXOrivaneController::contentView() const { return selectionView(); }

void QXOrivaneController::setScreen(Screen screen) {
  QXScreenWindowController::setScreen(std::move(screen));
  if (auto* view = selectionView()) view->setToolbarPosition(QXToolbarPosition::Above);
  const CGRect frame = QXScreenFrame(this->screen());
  // Each selection the tablet asks for comes here.
  static sorvik_utils::log::RateLimit frameLimit;
  // The limiter is static, so all controllers share one limit.
  if (auto line = frameLimit.admitted([&] { return "screenFrame: " + framework::foundation::QXStringFromRect(frame); })) {
    QXRegionUILog(__func__, *line);
  }
  // Choosing a screen whose frame the window already fills leaves the window alone.
  if (window() && window()->geometry() != QXWindowGeometryForScreenFrame(frame)) frameOntoScreen();
}

void QXOrivaneController::frameOntoScreen() {
  if (auto* window = orivaneWindow()) window->setFrame(QXWindowGeometryForScreenFrame(QXScreenFrame(screen())));
}

// The frame is stored before the view is checked, so it is kept even when the missing view raises
// the assertion.
void QXOrivaneController::setSelectionFrame(CGRect frame) {
  selectionFrame_ = frame;
  auto* view = selectionView();
  if (!view) {
    framework::foundation::QXAssertionFailure("selectionView", __func__, "libs/ScreenManagerUI/Orivane/QXOrivaneController",
                                              __LINE__, "selectionView is nil");
    return;
  }
  view->setSelectionFrame(frame);
}

// Moves only what the view shows: unlike setSelectionFrame, it does not write selectionFrame_
// itself, and a missing view is no error.
void QXOrivaneController::setDisplaySelectionFrame(CGRect frame) {
  if (auto* view = selectionView()) view->setSelectionFrame(frame, false);
}

CGSize QXOrivaneController::nativeSize() const { return selectionView() ? selectionView()->nativeSize() : CGSize{}; }
void QXOrivaneController::setNativeSize(CGSize size) {
  if (auto* view = selectionView()) view->setNativeSize(size);
}
bool QXOrivaneController::proportionalResize() const {
  return selectionView() && selectionView()->proportionalResize();
}
void QXOrivaneController::setProportionalResize(bool proportional) {
  if (auto* view = selectionView()) view->setProportionalResize(proportional);
}

// Restores the mask, toolbar and knobs, which hovering the mini window sets to 0. The window gets
// its frame before the components are laid out, so the layout works with the final size, and it is
// shown last.
void QXOrivaneController::showWindow() {
  if (auto* view = selectionView()) {
    view->setDelegate(this);
    view->setMaskAlpha(1);
    view->setToolbarAlpha(1);
    view->setKnobsAlpha(1);
  }
  frameOntoScreen();
  if (auto* view = selectionView()) view->componentsLayout();
  QXWindowController::showWindow();
}

void QXOrivaneController::windowDidMove() {
  QXRegionUILog(__func__);
  if (auto* view = selectionView()) view->componentsLayout();
}

// Qt reports the toolbar from the top left, so the result is flipped: on a primary screen 1000
// high, a toolbar 40 high at y 100 has its bottom at 860. Without a view or window the rectangle
// is empty.
CGRect QXOrivaneController::toolbarFrame() const {
  auto* view = selectionView();
  if (!view || !window()) return {};
  QWidget* toolbar = view->toolbarViewController().view();
  const QPoint topLeft = toolbar->mapToGlobal(QPoint(0, 0));
  const CGRect global{{double(topLeft.x()), double(topLeft.y())}, {double(toolbar->width()), double(toolbar->height())}};
  return QXFlipRectOnPrimaryScreen(global);
}

void QXOrivaneController::setAppMenu(QMenu* menu) {
  if (auto* view = selectionView()) view->toolbarViewController().tessaronButton()->setPopUpMenu(menu);
}

void QXOrivaneController::setSizeMenu(QMenu* menu) {
  if (auto* view = selectionView()) view->toolbarViewController().sizeButton()->setPopUpMenu(menu);
}

void QXOrivaneController::selectionViewWillChange(QXSelectionView&) {
  if (delegate_) delegate_->orivaneSelectionWillChange(*this);
}

// The stored frame is refreshed before the delegate is told, so a delegate that reads it back
// during the call gets the new selection.
void QXOrivaneController::selectionViewDidChange(QXSelectionView& view) {
  selectionFrame_ = view.selectionFrame();
  if (delegate_) delegate_->orivaneSelectionDidChange(*this);
}

}  // namespace app::screen_manager_ui
