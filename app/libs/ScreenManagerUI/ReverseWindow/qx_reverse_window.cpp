/*
 * Draws a frameless window with rounded corners and a title band whose colour follows activation.
 * The views store no key state: they read the window's activation and palette whenever they paint,
 * so a change of activation only has to ask for a repaint. Dragging works from presses that reach
 * the window itself, and the offset taken at the press is applied on each later move.
 */
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_reverse_window.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"

namespace app::screen_manager_ui {
namespace {

// Asks the top-level window, so a nested view follows its window's activation and not its own
// focus.
bool windowIsKey(const QWidget& widget) { return widget.window() && widget.window()->isActiveWindow(); }
QColor windowBackground(const QWidget& widget) { return widget.palette().color(QPalette::Window); }

QColor activeToolbarColor(const QWidget& widget) {
  return interface_helpers::QXAppearanceMac::activeToolbarColor(widget.palette());
}

}  // namespace

QXReverseWindow::QXReverseWindow() {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  // Without this the areas outside the rounded corners would be filled in instead of see-through.
  setAttribute(Qt::WA_TranslucentBackground);
}

void QXReverseWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  QXRegionUILog(isActiveWindow() ? "becomeKeyWindow" : "resignKeyWindow");
  // The children choose their colours while painting, so they would keep the old ones until
  // something else repainted them.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->update();
  update();
}

void QXReverseWindow::mousePressEvent(QMouseEvent* event) {
  dragging_ = event->button() == Qt::LeftButton;
  // Pressing at (130, 115) with the window at (100, 100) stores (30, 15); moving to (200, 150)
  // then puts the window at (170, 135).
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void QXReverseWindow::mouseMoveEvent(QMouseEvent* event) {
  // dragging_ stays set after the release, so the held button is tested as well. A press of
  // another button clears it.
  if (dragging_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - dragOffset_);
}

void QXReverseWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QWidget* child : findChildren<QXReverseWindowContentView*>(Qt::FindDirectChildrenOnly)) child->setGeometry(rect());
}

QRectF QXReverseWindowContentView::separatorRect() const {
  // At a ratio of 2 the pixel is 0.5, so the line runs from 37.5 to 38 and ends exactly at the
  // band's lower edge.
  const double pixel = 1.0 / devicePixelRatioF();
  return QRectF(0, kQXReverseBandHeight - pixel, width(), pixel);
}

QColor QXReverseWindowContentView::bandColor() const {
  // Matches what paintEvent shows: while not key no band is drawn, and the body's colour stands in
  // its place.
  return windowIsKey(*this) ? activeToolbarColor(*this) : windowBackground(*this);
}

void QXReverseWindowContentView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setClipRect(event->rect());
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath body;
  body.addRoundedRect(QRectF(rect()), kQXReverseCornerRadius, kQXReverseCornerRadius);
  // The body goes first and the separator last, as each later fill covers the earlier ones.
  painter.fillPath(body, windowBackground(*this));
  if (windowIsKey(*this)) {
    QPainterPath band;
    band.addRoundedRect(QRectF(0, 0, width(), kQXReverseBandHeight), kQXReverseCornerRadius, kQXReverseCornerRadius);
    painter.fillPath(band, activeToolbarColor(*this));
    // Square lower corners: only the band's top corners are round.
    painter.fillRect(QRectF(0, kQXReverseBandHeight - 10, width(), 10), activeToolbarColor(*this));
  }
  // Smoothing could spread the thin line over neighbouring pixels and blur it.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(separatorRect(), QColor::fromRgbF(0.6f, 0.6f, 0.6f));
}

QColor QXReverseToolbarView::fillColor() const {
  // Must stay the same choice as bandColor, or the toolbar would stand out from the band painted
  // behind it.
  return windowIsKey(*this) ? activeToolbarColor(*this) : windowBackground(*this);
}

void QXReverseToolbarView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), fillColor());
}

}  // namespace app::screen_manager_ui
