#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_window.h"

#include <QMouseEvent>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_event.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_input_sources.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_view.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"

namespace app::screen_manager_ui {

QXOrivaneWindow::QXOrivaneWindow(QRect contentRect) {
  // Before the first click on it or its knobs, so that each has its source.
  QXFollowRegionInputSources();
  QXPrepareRegionTopLevel(*this, true);
  QXSetWindowLevel(*this, platform::windowing::kRegionWindowLevel);
  setMouseTracking(true);
  setGeometry(contentRect);
  contentView_ = new QXSelectionView(this);
  contentView_->setGeometry(0, 0, contentRect.width(), contentRect.height());
  setEventDelegate(contentView_);
}

void QXOrivaneWindow::setIgnoresMouseEvents(bool ignores) {
  if (ignores == ignoresMouseEvents_) return;
  ignoresMouseEvents_ = ignores;
  applyClickThrough();
}

void QXOrivaneWindow::applyClickThrough() {
  if (const auto native = QXNativeWindow(*this)) QXRegionWindowState().setClickThrough(native, ignoresMouseEvents_);
}

void QXOrivaneWindow::setFrame(QRect geometry) {
  setGeometry(geometry);
  contentView_->setGeometry(0, 0, geometry.width(), geometry.height());
}

void QXOrivaneWindow::setVisible(bool visible) {
  QWidget::setVisible(visible);
  if (!visible) return;
  // The native window exists now; a new one takes the shape and state again.
  if (const auto native = QXNativeWindow(*this)) {
    QXRegionWindowState().setClickThrough(native, ignoresMouseEvents_);
    QXRegionWindowState().setStickyAbove(native);
    shapeNeedsRepeat_ = true;
  }
  QXOrderFront(*this);
}

// A window manager that frames the window copies its input shape onto the frame only from the
// shape changes it sees once it has taken the window on; the first paint comes after that.
void QXOrivaneWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!shapeNeedsRepeat_) return;
  shapeNeedsRepeat_ = false;
  applyClickThrough();
}

void QXOrivaneWindow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!pressFilter_.takesPress(*event) || !eventDelegate_) return;
  eventDelegate_->orivaneWindowMouseDown(*this, QXRegionLocationInWindow(*event, *this));
}

void QXOrivaneWindow::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (event->buttons() == Qt::NoButton) return;
  if (!pressFilter_.takesDrag() || !eventDelegate_) return;
  eventDelegate_->orivaneWindowMouseDragged(*this, QXRegionLocationInWindow(*event, *this));
}

void QXOrivaneWindow::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!pressFilter_.takesRelease(*event) || !eventDelegate_) return;
  eventDelegate_->orivaneWindowMouseUp(*this, QXRegionLocationInWindow(*event, *this));
}

void QXOrivaneWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  contentView_->setGeometry(rect());
}

}  // namespace app::screen_manager_ui
