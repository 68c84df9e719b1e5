/*
 * Paints a sheet's background once, at construction, and moves the whole window when the sheet is
 * dragged. The press records the window's origin and the pointer's position; each move and the
 * release then place the window from those two values, so a drag needs its press first.
 */
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_modal_view.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QLabel>

#include <fmt/format.h>

#include <cmath>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"

namespace app::server_boarding {
namespace {

// The palette alone shows nothing on a child widget: autoFillBackground makes Qt fill it with the
// Window colour.
void paintBackground(QWidget& view, const QColor& color) {
  QPalette palette = view.palette();
  palette.setColor(QPalette::Window, color);
  view.setPalette(palette);
  view.setAutoFillBackground(true);
}

// Keeps the background picture the size of its view.
class FullSize final : public QObject {
 public:
  // Owned by the child, so it goes when the picture goes. The first setGeometry covers the time
  // before any resize.
  FullSize(QWidget* view, QWidget* child) : QObject(child), view_(view), child_(child) {
    view->installEventFilter(this);
    child->setGeometry(view->rect());
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::Resize && child_) child_->setGeometry(view_->rect());
    return false;
  }

 private:
  QPointer<QWidget> view_;
  QPointer<QWidget> child_;
};

}  // namespace

QXBoardingModalView::QXBoardingModalView(QWidget* parent, framework::foundation::QXLogSink logSink)
    : QWidget(parent), log_(std::move(logSink)) {
  const QXBoardingEdition edition = QXBoardingEdition::current();
  // olderDrawing is tested first and wins when both drawing flags are set.
  if (edition.olderDrawing) {
    paintBackground(*this, interface_helpers::QXAppearanceMac::defaultRedColor(false));
  } else if (edition.drawing) {
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("GraphiteBackgroundMac"));
    picture->setScaledContents(true);
    setImageNamed(*picture, "GraphiteBackgroundMac");
    new FullSize(this, picture);
    picture->lower();
    background_ = picture;
  } else {
    paintBackground(*this, Qt::white);
  }
}

QXBoardingModalView::QXBoardingModalView(FromFrame, QWidget* parent, framework::foundation::QXLogSink logSink)
    : QWidget(parent), log_(std::move(logSink)) {
  paintBackground(*this, QColor::fromRgbF(1, 1, 1, 0.75f));
}

QXBoardingModalView* QXBoardingModalView::withFrame(const QRect& frame, QWidget* parent,
                                                    framework::foundation::QXLogSink logSink) {
  auto* view = new QXBoardingModalView(FromFrame{}, parent, std::move(logSink));
  view->setGeometry(frame);
  return view;
}

void QXBoardingModalView::mousePressEvent(QMouseEvent* event) {
  // Screen coordinates, because the view moves along with its window and local positions would
  // shift during the drag.
  windowOriginAtMouseDown_ = window()->pos();
  mouseDownLocation_ = event->globalPosition();
}

void QXBoardingModalView::mouseMoveEvent(QMouseEvent* event) { dragTo(event->globalPosition()); }
void QXBoardingModalView::mouseReleaseEvent(QMouseEvent* event) { dragTo(event->globalPosition()); }

void QXBoardingModalView::dragTo(const QPointF& global) {
  // Measured from the press, not the last move, so rounding doesn't add up. Pressed at (300, 200)
  // and now at (310, 195), diff is (10, -5): a window from (100, 100) goes to (110, 95) and the
  // log says {10, 5}.
  const QPointF diff = global - mouseDownLocation_;
  // Logged as the bottom-up screen sees it.
  log_.write(framework::foundation::QXLogLevel::Info, fmt::format("diff: {{{}, {}}}", diff.x(), -diff.y()));
  // The window follows the pointer: in top-down coordinates the y difference applies as it is.
  window()->move(windowOriginAtMouseDown_ +
                 QPoint(static_cast<int>(std::lround(diff.x())), static_cast<int>(std::lround(diff.y()))));
}

}  // namespace app::server_boarding
