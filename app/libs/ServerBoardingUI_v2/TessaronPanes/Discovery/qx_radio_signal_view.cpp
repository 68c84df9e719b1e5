#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_radio_signal_view.h"

#include <QtGui/QPen>
#include <QtGui/QRegion>
#include <QtGui/QResizeEvent>

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"

namespace app::server_boarding::tessaron_panes {

using interface_helpers::QXAppearanceMac;

QXRadioSignalView::QXRadioSignalView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const QXBoardingEdition edition = QXBoardingEdition::current();
  if (edition.drawing)
    signalColor_ = QXAppearanceMac::defaultRedColor(true);
  else if (edition.vexa)
    signalColor_ = QXAppearanceMac::vexaGrayColor();
  else
    signalColor_ = Qt::white;
  update();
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
  update();
}

void QXRadioSignalView::setCenterOffset(framework::foundation::CGPoint offset) {
  centerOffset_ = offset;
  dropFrames();
  update();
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
}

void QXRadioSignalView::dropFrames() {
  frames_.clear();
  framesRatio_ = 0;
}

void QXRadioSignalView::startAnimation() {
  if (timer_) return;
  step_ = 0;
  update();
  setHidden(false);
  if (!queue_) queue_ = platform::dispatch::main_queue();
  timer_ = std::make_unique<interface_helpers::QXMainQueueRepeatingTimer>(
      queue_, interface_helpers::secondsToDuration(kInterval), [this] { animationTimerCallback(); });
}

void QXRadioSignalView::stopAnimation() {
  timer_.reset();
  step_ = 0;
  // One step, so the next start begins from the smallest ring.
  animationTimerCallback();
  setHidden(true);
}

void QXRadioSignalView::animationTimerCallback() {
  const QRect before = strokeBounds();
  ++step_;
  ring_ = ringAtStep(step_, debugSlowAnimation_);
  // Only where the old ring was and the new one is: the whole pane repainted 25 times a second
  // kept a core's percents busy while the window waits.
  update(QRegion(before) + QRegion(strokeBounds()));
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

void QXRadioSignalView::paintEvent(QPaintEvent*) {
  if (ring_.lineWidth <= 0) return;
  const QPoint at = strokeBounds().topLeft();
  const QPixmap& frame = currentFrame();
  QPainter painter(this);
  painter.drawPixmap(at, frame);
}

}  // namespace app::server_boarding::tessaron_panes
