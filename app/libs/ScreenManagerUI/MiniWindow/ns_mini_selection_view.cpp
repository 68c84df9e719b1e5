/*
 * Paints the miniature and turns mouse events into panel moves and clicks. A press records the
 * pointer, the time and the panel's origin; moves and the release place the panel relative to
 * those values, and the release then decides whether to notify the edit target. The pressed,
 * dragged and edit flags set by these handlers select what the next paint shows. Moving the panel
 * and refreshing its shadow need the view to sit in a QXMiniWindow; elsewhere those parts are
 * skipped.
 */
#include "app/libs/ScreenManagerUI/MiniWindow/ns_mini_selection_view.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <chrono>
#include <fmt/format.h>

#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_colors.h"
#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "framework/Foundation/qx_geometry.h"
#include "platform/dispatch/main_queue.h"

namespace app::screen_manager_ui {
namespace {

constexpr std::string_view kMiniSelectionSource = "libs/ScreenManagerUI/MiniWindow/NSMiniSelectionView";

// The event's point in global bottom-left coordinates, as the panel's frame has it.
framework::foundation::CGPoint screenLocation(const QMouseEvent& event) {
  const QPointF global = event.globalPosition();
  // Only the origin of an empty rectangle matters here. After the flip y grows upwards, so a
  // pointer moving up gives a positive travel that can be added to the panel's origin directly.
  return QXFlipRectOnPrimaryScreen({{global.x(), global.y()}, {}}).origin;
}

}  // namespace

NSMiniSelectionView::NSMiniSelectionView(QWidget* parent) : QWidget(parent) {}

const QBrush& NSMiniSelectionView::antsColor() {
  if (!antsColor_) antsColor_ = QBrush(QPixmap(":/orivane/ants.png"));
  return *antsColor_;
}

void NSMiniSelectionView::setEdit(bool edit) {
  edit_ = edit;
  update();
  auto* panel = dynamic_cast<QXMiniWindow*>(window());
  if (!panel) return;
  panel->invalidateShadow();
  // The compositor may pick up the new look late; ask again twice.
  const QPointer<QXMiniWindow> weak(panel);
  const auto queue = platform::dispatch::main_queue();
  for (const auto delay : {std::chrono::milliseconds(100), std::chrono::milliseconds(1000)}) {
    queue->postAfter(delay, [weak] {
      if (weak) weak->invalidateShadow();
    });
  }
}

void NSMiniSelectionView::paintEvent(QPaintEvent*) {
  const int w = width();
  const int h = height();
  QPainter painter(this);
  // The pressed look wins over the edit look.
  const QColor fill = buttonDown_ ? QXMiniCalibratedWhite(0.5, 0.75) : edit_ ? QXMiniCalibratedWhite(0.75, 0.75) : QXMiniCalibratedWhite(1.0, 0.5);
  // Source mode replaces the pixels, alpha included, so the translucent fill does not blend with
  // what was there. The borders and text need normal blending again.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), fill);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (!edit_) return;
  painter.save();
  painter.setOpacity(0.75);
  const QBrush& ants = antsColor();
  painter.fillRect(QRect(0, 0, w, 1), ants);
  painter.fillRect(QRect(0, h - 1, w, 1), ants);
  painter.fillRect(QRect(0, 0, 1, h), ants);
  painter.fillRect(QRect(w - 1, 0, 1, h), ants);
  painter.restore();
  // The label is left out while the panel is being dragged and comes back with the repaint on
  // release.
  if (dragged_) return;
  QFont font = this->font();
  font.setBold(true);
  font.setPixelSize(12);
  painter.setFont(font);
  const QString text = QStringLiteral("Edit");
  const QFontMetricsF metrics(font);
  const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
  const QRectF centred(w / 2.0 - size.width() / 2, h / 2.0 - size.height() / 2, size.width(), size.height());
  if (!buttonDown_) {
    // One point lower on screen.
    painter.setPen(Qt::white);
    // The white copy is drawn first so that the dark text covers it, leaving a light edge below
    // the letters.
    painter.drawText(centred.translated(0, 1), Qt::AlignCenter, text);
  }
  painter.setPen(QXMiniCalibratedWhite(0.25, 1));
  painter.drawText(centred, Qt::AlignCenter, text);
}

void NSMiniSelectionView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  mouseDownLocation_ = screenLocation(*event);
  // Qt gives milliseconds; seconds match the click limit.
  mouseDownTimestamp_ = double(event->timestamp()) / 1000.0;
  buttonDown_ = true;
  if (auto* panel = dynamic_cast<QXMiniWindow*>(window())) windowDownOrigin_ = panel->frame().origin;
  update();
  event->accept();
}

void NSMiniSelectionView::mouseMoveEvent(QMouseEvent* event) {
  if (!buttonDown_) return QWidget::mouseMoveEvent(event);
  moveWithEvent(*event);
  // The first move of a press, however small, marks it as a drag. One repaint is enough, as later
  // moves change only the panel's position.
  if (!dragged_) {
    dragged_ = true;
    update();
  }
  event->accept();
}

void NSMiniSelectionView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !buttonDown_) return QWidget::mouseReleaseEvent(event);
  const double clickDuration = double(event->timestamp()) / 1000.0 - mouseDownTimestamp_;
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kMiniSelectionSource, __LINE__, fmt::format("clickDuration: {:f}", clickDuration));
  buttonDown_ = false;
  // The release may lie beyond the last move event, so the panel is brought to the final point
  // before the click is decided.
  moveWithEvent(*event);
  // A drag released after 0.10 s still counts as a click, and so does a still press of 0.40 s; a
  // drag of 0.40 s does not. The drag flag is cleared only after this test.
  if (clickDuration < kClickDuration || !dragged_) sendAction();
  dragged_ = false;
  update();
  event->accept();
}

void NSMiniSelectionView::moveWithEvent(const QMouseEvent& event) {
  auto* panel = dynamic_cast<QXMiniWindow*>(window());
  if (!panel) return;
  // Travel is measured from the press, not from the previous event, so rounding cannot build up.
  // With the press at (500, 300), the panel at (400, 250) and the pointer now at (510, 295), the
  // travel is (10, -5) and the panel goes to (410, 245). Screen coordinates are needed because the
  // view itself moves with the panel.
  const auto travel = framework::foundation::QXDiffPoints(screenLocation(event), mouseDownLocation_);
  panel->setFrameOrigin(framework::foundation::QXAddPoints(windowDownOrigin_, travel));
}

void NSMiniSelectionView::sendAction() {
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kMiniSelectionSource, __LINE__, "");
  // Without a target the click has no effect beyond the error logged below.
  if (editTarget_) {
    editTarget_->editSelection(*this);
    return;
  }
  QXRegionSourceLog(framework::foundation::QXLogLevel::Error, kMiniSelectionSource, __LINE__, "No action has been set");
}

}  // namespace app::screen_manager_ui
