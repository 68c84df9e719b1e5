#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_ring_frames.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPaintEvent>
#include <QtGui/QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cmath>

namespace app::server_boarding::tessaron_panes {

QXRingFrames::PresenterFactory QXRingFrames::x11Presenters() {
  return [](QWidget& window) -> std::unique_ptr<Presenter> {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return nullptr;
    return platform::windowing::x11_frame_presenter(x11->connection(), window.winId());
  };
}

QXRingFrames::QXRingFrames(QWidget& view, PresenterFactory factory) : view_(view), factory_(std::move(factory)) {}

QXRingFrames::~QXRingFrames() {
  if (QCoreApplication::instance() == nullptr) {
    // The toolkit's connection went with the application: nothing may be sent on it.
    static_cast<void>(presenter_.release());
    return;
  }
  if (presenter_) QCoreApplication::instance()->removeEventFilter(this);
}

QRect QXRingFrames::viewInWindow() const { return {view_.mapTo(view_.window(), QPoint()), view_.size()}; }

std::size_t QXRingFrames::framesKept() const {
  std::size_t kept = 0;
  for (const QRect& place : kept_) kept += place.isEmpty() ? 0 : 1;
  return kept;
}

bool QXRingFrames::usable() {
  if (!factory_ || !view_.isVisible() || !view_.testAttribute(Qt::WA_OpaquePaintEvent)) return false;
  QWidget* window = view_.window();
  const QWindow* handle = window->windowHandle();
  if (handle == nullptr || !handle->isExposed()) return false;
  // Frames lie on whole device pixels only at a whole ratio.
  const qreal ratio = window->devicePixelRatioF();
  if (ratio != std::round(ratio)) return false;
  if (ratio != keptRatio_) {
    drop();
    keptRatio_ = ratio;
  }
  if (presenterWindow_ != window->internalWinId()) {
    // A new native window (or the first): a presenter for it, tried once.
    if (presenter_) QCoreApplication::instance()->removeEventFilter(this);
    kept_.clear();
    presenter_ = factory_(*window);
    presenterWindow_ = window->internalWinId();
    // Every paint and expose of the application passes here while frames may be shown.
    if (presenter_) QCoreApplication::instance()->installEventFilter(this);
  }
  return presenter_ != nullptr;
}

bool QXRingFrames::step(std::size_t index, const QRect& place) {
  expectRepaint(QRegion());
  if (!usable()) {
    catchUp();
    return false;
  }
  const QRect inWindow(view_.mapTo(view_.window(), place.topLeft()), place.size());
  if (index < kept_.size() && kept_[index] == inWindow && !inWindow.isEmpty()) {
    const auto x = static_cast<int>(inWindow.x() * keptRatio_), y = static_cast<int>(inWindow.y() * keptRatio_);
    if (presenter_->show(index, x, y)) {
      showing_ = true;
      ++shown_;
      return true;
    }
  }
  catchUp();
  expectRepaint(place);
  if (!inWindow.isEmpty() && index < kMostFrames) keep(index, inWindow);
  return false;
}

void QXRingFrames::keep(std::size_t index, const QRect& inWindow) {
  QImage image((QSizeF(inWindow.size()) * keptRatio_).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(keptRatio_);
  // What a see-through window's backing store starts each paint from.
  image.fill(Qt::transparent);
  {
    const Rendering rendering(*this);
    view_.window()->render(&image, QPoint(), QRegion(inWindow), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
  if (index >= kept_.size()) kept_.resize(index + 1);
  const bool kept = presenter_->keep(index, {image.constBits(), image.width(), image.height(), image.bytesPerLine()});
  kept_[index] = kept ? inWindow : QRect();
}

void QXRingFrames::expectRepaint(const QRegion& region) {
  // Whatever Qt painted of earlier steps is done once the view itself painted.
  if (paintedSinceStep_) {
    expected_ = QRegion();
    paintedSinceStep_ = false;
  }
  expected_ += region.translated(viewInWindow().topLeft());
}

void QXRingFrames::catchUp() {
  if (!showing_) return;
  showing_ = false;
  expectRepaint(QRegion(view_.rect()));
  view_.update();
}

void QXRingFrames::drop() {
  if (presenter_) presenter_->drop();
  kept_.clear();
}

bool QXRingFrames::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && rendering_ == 0 && watched->isWidgetType()) {
    const auto* widget = static_cast<QWidget*>(watched);
    QWidget* window = view_.window();
    if (widget->window() == window) {
      if (widget == &view_) paintedSinceStep_ = true;
      const QRegion painted = static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(window, QPoint()));
      // Something changed in or over the ring: every kept frame may show it wrong. The next step
      // repaints through Qt, and the whole view if frames were shown.
      if (!((painted & viewInWindow()) - expected_).isEmpty()) drop();
    }
  } else if (event->type() == QEvent::Expose && watched == view_.window()->windowHandle()) {
    // The server shows Qt's copy again, which holds an older ring where frames were shown.
    catchUp();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace app::server_boarding::tessaron_panes
