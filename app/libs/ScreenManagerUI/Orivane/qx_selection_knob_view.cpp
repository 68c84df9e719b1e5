/*
 * Draws one resize handle and hands its mouse events to the delegate as window locations, once a
 * press filter has let them through. The view keeps no drag state beyond that filter; the delegate
 * works out the resize.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_knob_view.h"

#include <QMouseEvent>
#include <QPainter>

namespace app::screen_manager_ui {

QXSelectionKnobView::QXSelectionKnobView(QXSelectionKnob knob, QCursor cursor, QWidget* parent)
    : QWidget(parent), knob_(knob), cursor_(std::move(cursor)) {
  setGeometry(0, 0, int(kQXKnobSide), int(kQXKnobSide));
  setCursor(cursor_);
  setMouseTracking(true);
}

void QXSelectionKnobView::setAlpha(double alpha) {
  alpha_ = alpha;
  update();
}

void QXSelectionKnobView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(alpha_);
  // The centre square (7, 7, 10, 10) with its one-point border inside.
  painter.fillRect(QRect(7, 7, 10, 10), Qt::black);
  painter.fillRect(QRect(8, 8, 8, 8), Qt::white);
}

void QXSelectionKnobView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // The filter is asked before the delegate is checked, so it follows the presses even while no
  // delegate is set.
  if (pressFilter_.takesPress(*event) && delegate_) delegate_->selectionKnobMouseDown(*this, QXRegionLocationInWindow(*event, *window()));
}

void QXSelectionKnobView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // Mouse tracking is on, so hover moves arrive here as well; without a held button they are no
  // drag.
  if (event->buttons() == Qt::NoButton) return;
  if (pressFilter_.takesDrag() && delegate_) delegate_->selectionKnobMouseDragged(*this, QXRegionLocationInWindow(*event, *window()));
}

void QXSelectionKnobView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (pressFilter_.takesRelease(*event) && delegate_) delegate_->selectionKnobMouseUp(*this, QXRegionLocationInWindow(*event, *window()));
}

}  // namespace app::screen_manager_ui
