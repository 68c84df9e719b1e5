#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_radio_signal_view.h"

#include <QtGui/QPaintEvent>
#include <QtGui/QPen>
#include <QtGui/QRegion>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QGraphicsEffect>

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"

namespace app::server_boarding::tessaron_panes {

using interface_helpers::QXAppearanceMac;

QXRadioSignalView::QXRadioSignalView(QWidget* parent)
    : QWidget(parent), ringFrames_(std::make_unique<QXRingFrames>(*this, QXRingFrames::x11Presenters())) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const QXBoardingEdition edition = QXBoardingEdition::current();
  if (edition.drawing)
    signalColor_ = QXAppearanceMac::defaultRedColor(true);
  else if (edition.vexa)
    signalColor_ = QXAppearanceMac::vexaGrayColor();
  else
    signalColor_ = Qt::white;
  repaintWhole();
}

void QXRadioSignalView::setFramePresenters(QXRingFrames::PresenterFactory factory) {
  ringFrames_ = std::make_unique<QXRingFrames>(*this, std::move(factory));
}

void QXRadioSignalView::requestRepaint(const QRegion& region) {
  ringFrames_->expectRepaint(region);
  update(region);
}

QXRadioSignalView::~QXRadioSignalView() = default;

QXRadioSignalView::Ring QXRadioSignalView::ringAtStep(std::int64_t step, bool debugSlowAnimation) {
  const std::int64_t n = debugSlowAnimation ? 1000 : 100;
  const double d = debugSlowAnimation ? 999.0 : 99.0;
  const double x = static_cast<double>(step % n) / d;
  return {62.0 * x, 30.0 * x, 1.0 - x};
}

void QXRadioSignalView::setSignalColor(const QColor& color) {
  signalColor_ = color;
  dropFrames();
  repaintWhole();
}

void QXRadioSignalView::setCenterOffset(framework::foundation::CGPoint offset) {
  centerOffset_ = offset;
  dropFrames();
  repaintWhole();
}

void QXRadioSignalView::setDebugSlowAnimation(bool slow) {
  if (slow == debugSlowAnimation_) return;
  debugSlowAnimation_ = slow;
  dropFrames();
}

void QXRadioSignalView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The ring's sub-pixel place follows the view's size.
  dropFrames();
  dropGround();
}

void QXRadioSignalView::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  ringFrames_->drop();
  dropGround();
}

void QXRadioSignalView::dropFrames() {
  frames_.clear();
  framesRatio_ = 0;
  ringFrames_->drop();
}

void QXRadioSignalView::startAnimation() {
  if (timer_) return;
  step_ = 0;
  repaintWhole();
  setHidden(false);
  if (!queue_) queue_ = platform::dispatch::main_queue();
  timer_ = std::make_unique<interface_helpers::QXMainQueueRepeatingTimer>(
      queue_, interface_helpers::secondsToDuration(kInterval), [this] { animationTimerCallback(); });
  choosePainting();
}

void QXRadioSignalView::stopAnimation() {
  timer_.reset();
  step_ = 0;
  // One step, so the next start begins from the smallest ring.
  animationTimerCallback();
  setHidden(true);
  dropGround();
  // The server's frames are let go while the ring waits for nothing.
  ringFrames_->drop();
}

void QXRadioSignalView::animationTimerCallback() {
  const QRect before = strokeBounds();
  ++step_;
  ring_ = ringAtStep(step_, debugSlowAnimation_);
  choosePainting();
  const auto steps = debugSlowAnimation_ ? 1000 : 100;
  if (ringFrames_->step(static_cast<std::size_t>(step_ % steps), (before | strokeBounds()) & rect())) return;
  // Only where the old ring was and the new one is: the whole pane repainted 25 times a second
  // kept a core's percents busy while the window waits.
  requestRepaint(QRegion(before) + QRegion(strokeBounds()));
}

QRect QXRadioSignalView::strokeBounds() const {
  // Half the stroke lies outside the square, and antialiasing a pixel beyond.
  const double margin = ring_.lineWidth / 2 + 2;
  return ringRect().adjusted(-margin, -margin, margin, margin).toAlignedRect();
}

QRectF QXRadioSignalView::ringRect() const {
  const double side = 2 * ring_.radius;
  // The offset's y points up; the view's y grows downwards.
  return QRectF(centerOffset_.x + (width() / 2.0 - ring_.radius + 0.5),
                -centerOffset_.y + (height() / 2.0 - ring_.radius + 0.5), side, side);
}

const QPixmap& QXRadioSignalView::currentFrame() {
  const qreal ratio = devicePixelRatioF();
  const std::size_t steps = debugSlowAnimation_ ? 1000 : 100;
  if (ratio != framesRatio_ || frames_.size() != steps) {
    frames_.assign(steps, QPixmap());
    framesRatio_ = ratio;
  }
  QPixmap& frame = frames_[static_cast<std::size_t>(step_ % static_cast<std::int64_t>(steps))];
  if (!frame.isNull()) return frame;
  const QRect bounds = strokeBounds();
  frame = QPixmap((QSizeF(bounds.size()) * ratio).toSize());
  frame.setDevicePixelRatio(ratio);
  frame.fill(Qt::transparent);
  if (ring_.lineWidth <= 0) return frame;
  QPainter painter(&frame);
  painter.translate(-bounds.topLeft());
  strokeRing(painter, ring_, signalColor_, ringRect());
  return frame;
}

void QXRadioSignalView::strokeRing(QPainter& painter, const Ring& ring, const QColor& color, const QRectF& square) {
  if (ring.lineWidth <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QColor faded = color;
  faded.setAlphaF(static_cast<float>(color.alphaF() * ring.alpha));
  QPen pen(faded);
  pen.setWidthF(ring.lineWidth);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(square);
  painter.restore();
}

bool QXRadioSignalView::groundCanStandForWhatIsUnder() const {
  if (parentWidget() == nullptr || !isVisible()) return false;
  // A faded ancestor draws its views through an effect that a copy taken without it would miss;
  // Qt paints a view stacked below a see-through ancestor wherever the ring changes, so with one
  // under the ring the copy would save nothing.
  const QWidget* top = window();
  const QRect here(mapTo(top, QPoint()), size());
  for (const QWidget* view = this; view != nullptr; view = view->isWindow() ? nullptr : view->parentWidget()) {
    const QGraphicsEffect* effect = view->graphicsEffect();
    if (effect != nullptr && effect->isEnabled()) return false;
    if (view->isWindow()) break;
    for (const QObject* child : view->parentWidget()->children()) {
      if (child == view) break;
      const auto* below = qobject_cast<const QWidget*>(child);
      if (below != nullptr && !below->isWindow() && !below->isHidden() &&
          QRect(below->mapTo(top, QPoint()), below->size()).intersects(here))
        return false;
    }
  }
  return true;
}

void QXRadioSignalView::choosePainting() {
  const bool overGround = groundCanStandForWhatIsUnder();
  if (overGround && (ground_.isNull() || groundSuspect_)) {
    const QImage before = ground_;
    copyGround();
    // An ancestor painted for its own reasons: what it showed under the ring may have changed.
    if (paintsOverGround() && ground_ != before) repaintWhole();
  }
  if (overGround == paintsOverGround()) return;
  if (!overGround) dropGround();
  setAttribute(Qt::WA_OpaquePaintEvent, overGround);
  repaintWhole();
}

void QXRadioSignalView::copyGround() {
  // Outside any paint: the copy renders the ancestors, which must not be in the middle of a
  // rendering of their own.
  for (const QPointer<QWidget>& view : watched_)
    if (view) view->removeEventFilter(this);
  watched_.clear();
  groundSuspect_ = false;
  const qreal ratio = devicePixelRatioF();
  ground_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  ground_.setDevicePixelRatio(ratio);
  ground_.fill(Qt::transparent);
  ++groundCopies_;
  copyingGround_ = true;
  const QXRingFrames::Rendering rendering(*ringFrames_);
  QPainter painter(&ground_);
  QWidget* top = window();
  const QPoint here = mapTo(top, QPoint());
  // Each ancestor's own painting, from the window down.
  std::vector<QWidget*> ancestors;
  for (QWidget* view = parentWidget(); view != nullptr; view = view->isWindow() ? nullptr : view->parentWidget())
    ancestors.push_back(view);
  for (auto ancestor = ancestors.rbegin(); ancestor != ancestors.rend(); ++ancestor) {
    QWidget& view = **ancestor;
    view.installEventFilter(this);
    watched_.emplace_back(&view);
    const QPoint origin = here - view.mapTo(top, QPoint());
    const QRect part = QRect(origin, size()) & view.rect();
    // The window's own background too (its palette's, or clear when see-through).
    const QWidget::RenderFlags flags = view.isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
    if (!part.isEmpty()) view.render(&painter, part.topLeft() - origin, QRegion(part), flags);
  }
  painter.end();
  copyingGround_ = false;
}

void QXRadioSignalView::dropGround() {
  ground_ = QImage();
  for (const QPointer<QWidget>& view : watched_)
    if (view) view->removeEventFilter(this);
  watched_.clear();
  // Until the next step takes a new copy the ancestors paint under the ring themselves.
  if (paintsOverGround()) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    repaintWhole();
  }
}

bool QXRadioSignalView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Paint:
      // A step of the opaque ring paints no ancestor, the copy's own rendering does. Another
      // paint may be a rendering in progress (a grab) that the copy must not break into: the
      // next step compares a fresh copy.
      if (!copyingGround_ && !ringFrames_->rendering()) groundSuspect_ = true;
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::ParentChange:
      if (!ground_.isNull()) dropGround();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void QXRadioSignalView::paintEvent(QPaintEvent* event) {
  const QImage* under = paintsOverGround() && !ground_.isNull() ? &ground_ : nullptr;
  // Drawn before the view's painter begins: it paints a device of its own.
  const QPixmap* frame = ring_.lineWidth > 0 ? &currentFrame() : nullptr;
  QPainter painter(this);
  if (under != nullptr) {
    const QRect part = event->rect();
    const qreal ratio = under->devicePixelRatio();
    // Over what the window's backing store cleared (a see-through window) or its background.
    painter.drawImage(part, *under, QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
  }
  if (frame != nullptr) painter.drawPixmap(strokeBounds().topLeft(), *frame);
}

}  // namespace app::server_boarding::tessaron_panes
