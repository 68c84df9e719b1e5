#include "app/libs/ScreenManagerUI/Orivane/qx_marching_ants_view.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_event.h"

namespace app::screen_manager_ui {

QXMarchingAntsView::QXMarchingAntsView(QXAntsDirection direction, double dimension, QWidget* parent)
    : QWidget(parent), direction_(direction), queue_(platform::dispatch::main_queue()), antsImage_(":/orivane/ants.png") {
  setCursor(Qt::OpenHandCursor);
  setMouseTracking(true);
  const CGSize size = QXAntsHorizontal(direction) ? CGSize{dimension, kQXAntsThickness} : CGSize{kQXAntsThickness, dimension};
  frame_ = {{0, 0}, size};
  antsLayer_ = {{0, 0}, {100, 100}};
  resize(int(size.width), int(size.height));
  startAnimation();
}

QXMarchingAntsView::~QXMarchingAntsView() { timer_.cancel(); }

void QXMarchingAntsView::startAnimation() {
  if (animating_) return;
  animating_ = true;
  schedule();
}

void QXMarchingAntsView::stopAnimation() {
  animating_ = false;
  schedule();
}

// A hidden view's steps would repaint nothing, yet wake the main thread 25 times a second.
void QXMarchingAntsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The line shows or hides as the views holding it move and resize.
  for (QWidget* holder : {parentWidget(), window()}) {
    if (holder != nullptr && holder != this) holder->installEventFilter(this);
  }
  if (!marching_) schedule();
}

void QXMarchingAntsView::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!marching_) schedule();
}

void QXMarchingAntsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!marching_) schedule();
}

bool QXMarchingAntsView::eventFilter(QObject* watched, QEvent* event) {
  if (!marching_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) schedule();
  return QWidget::eventFilter(watched, event);
}

bool QXMarchingAntsView::lineShows() const {
  const QRect line = QXRegionToQt(QXAntsLineRect(direction_, {double(width()), double(height())}), height());
  return visibleRegion().intersects(line);
}

void QXMarchingAntsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  schedule();
}

void QXMarchingAntsView::schedule() {
  timer_.cancel();
  // A line beyond its window's edge (the region's edge at the screen's, when the region is the
  // whole screen) would step for nothing, waking the main thread 25 times a second.
  marching_ = animating_ && isVisible() && lineShows();
  if (!marching_) return;
  QPointer<QXMarchingAntsView> self(this);
  timer_ = queue_->postAfter(kQXAntsInterval, [self] {
    if (self && self->marching_) self->tick();
  });
}

void QXMarchingAntsView::tick() {
  ++animationOffset_;
  antsLayer_.origin = QXAntsLayerOffset(direction_, animationOffset_);
  // Only the line moves; the rest of the view, over the region's edge, stays as it was, so the
  // step changes no pixel the tablet is sent.
  update(QXRegionToQt(QXAntsLineRect(direction_, {double(width()), double(height())}), height()));
  schedule();
}

void QXMarchingAntsView::setFrame(CGRect frame) {
  frame_ = frame;
  const double parentHeight = parentWidget() ? parentWidget()->height() : frame.size.height;
  setGeometry(QXRegionToQt(frame, parentHeight));
  const CGSize superview = parentWidget() ? CGSize{double(parentWidget()->width()), parentHeight} : frame.size;
  const CGRect sized = QXAntsLayerFrame(direction_, superview);
  if (sized.size != antsLayer_.size) antsLayer_ = sized;
  update();
}

void QXMarchingAntsView::paintEvent(QPaintEvent*) {
  if (antsImage_.isNull()) return;
  QPainter painter(this);
  const CGRect line = QXAntsLineRect(direction_, {double(width()), double(height())});
  const QRect lineRect = QXRegionToQt(line, height());
  // The pattern layer sits at antsLayer_ inside the line; its top-left in this view's pixels.
  const double layerLeft = line.origin.x + antsLayer_.origin.x;
  const double layerTop = height() - (line.origin.y + antsLayer_.origin.y + antsLayer_.size.height);
  QBrush brush(antsImage_);
  brush.setTransform(QTransform::fromTranslate(layerLeft, layerTop));
  painter.fillRect(lineRect, brush);
}

}  // namespace app::screen_manager_ui
