/*
 * Keeps one selection frame as the source of the overlay's layout: every change goes through
 * setSelectionFrame, which rounds it, updates the title if asked, picks the toolbar's position and
 * lays the children out again. Window drags move the frame and knob drags resize it; both start
 * from the frame and pointer recorded at mouse down, so a press must come before its drags. The
 * dimmed mask and the toolbar's band are not widgets but are painted here from the same frame.
 * Geometry is worked out bottom-left and converted to Qt's coordinates where it is applied.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_view.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <cmath>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/InterfaceHelpers/qx_cursors.h"
#include "app/libs/L10n/Foundation/qx_localized_format.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_event.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "framework/Foundation/qx_geometry.h"

namespace app::screen_manager_ui {
namespace {

using interface_helpers::QXAppearanceMac;
using interface_helpers::QXCustomCursors;

constexpr std::array<QXAntsDirection, 4> kAntsOrder{QXAntsDirection::Top, QXAntsDirection::Bottom, QXAntsDirection::Left,
                                                     QXAntsDirection::Right};
constexpr double kBandAlpha = 0.8;
constexpr double kHostWhite = 0.9;

QCursor cursorFor(QXSelectionKnob knob) {
  switch (knob) {
    case QXSelectionKnob::TopLeft:
    case QXSelectionKnob::BottomRight: return QXCustomCursors::resizeNorthWestSouthEast();
    case QXSelectionKnob::TopRight:
    case QXSelectionKnob::BottomLeft: return QXCustomCursors::resizeNorthEastSouthWest();
    case QXSelectionKnob::Top:
    case QXSelectionKnob::Bottom: return QXCustomCursors::resizeNorthSouth();
    case QXSelectionKnob::Left:
    case QXSelectionKnob::Right: return QXCustomCursors::resizeEastWest();
  }
  return Qt::ArrowCursor;
}

}  // namespace

// Children created later stack above their siblings, so the knobs lie over the ants lines and both
// over the toolbar.
QXSelectionView::QXSelectionView(QWidget* parent) : QXFirstMouseView(parent) {
  setCursor(Qt::ArrowCursor);
  // The toolbar: the bar holds the white host, which holds the toolbar's view.
  windowBarView_ = new QXFirstMouseView(this);
  // The place and width last until the first layout, but the height counts: layoutToolbar reads it
  // back from the widget as the bar's height.
  windowBarView_->setGeometry(600, 600, 400, int(kQXToolbarBarHeight));
  toolbarHostView_ = new QXFirstMouseView(windowBarView_);
  toolbarHostView_->setBackground(QColor::fromRgbF(1, 1, 1, float(kHostWhite)), 3, Qt::red, 1);
  toolbarHostView_->setGeometry(0, 0, 400, int(kQXToolbarBarHeight));
  // The host takes ownership of the effect; setToolbarAlpha casts it back without a check, so
  // another kind of effect must not replace it.
  toolbarHostView_->setGraphicsEffect(new QGraphicsOpacityEffect(toolbarHostView_));
  static_cast<QGraphicsOpacityEffect*>(toolbarHostView_->graphicsEffect())->setOpacity(1);
  toolbarViewController_ = std::make_unique<QXOrivaneToolbarViewController>();
  toolbarViewController_->view()->setParent(toolbarHostView_);
  // Reparenting hides a widget, so it has to be shown again.
  toolbarViewController_->view()->show();

  for (std::size_t i = 0; i < kAntsOrder.size(); ++i) ants_[i] = new QXMarchingAntsView(kAntsOrder[i], 100, this);
  for (const auto knob : kQXSelectionKnobs) {
    auto* view = new QXSelectionKnobView(knob, cursorFor(knob), this);
    view->setDelegate(this);
    // The slot is the enum's value, which knob() relies on.
    knobs_[std::size_t(knob)] = view;
  }
}

QXSelectionView::~QXSelectionView() = default;

CGRect QXSelectionView::bounds() const { return {{0, 0}, {double(width()), double(height())}}; }

QXMarchingAntsView* QXSelectionView::marchingAnts(QXAntsDirection direction) const {
  for (auto* view : ants_) {
    if (view->direction() == direction) return view;
  }
  return nullptr;
}

std::optional<CGRect> QXSelectionView::toolbarBand() const {
  if (!toolbarLayout_.bandShown) return std::nullopt;
  return toolbarLayout_.band;
}

void QXSelectionView::setSelectionFrame(CGRect frame, bool updateTitle) {
  selectionFrame_ = framework::foundation::QXCeilRect(frame);
  if (updateTitle) {
    const std::string title = QXLocalizedFormat("orivaneToolbar/dimensions", std::int64_t(selectionFrame_.size.width),
                                                std::int64_t(selectionFrame_.size.height));
    toolbarViewController_->titleTextField()->setText(QString::fromStdString(title));
  }
  // The position is settled before componentsLayout places the toolbar by it; a changed position
  // already lays the toolbar out once here.
  repositionToolbar();
  componentsLayout();
}

void QXSelectionView::setToolbarPosition(QXToolbarPosition position) {
  // An unchanged position returns without a layout. One set by a caller holds until the next
  // setSelectionFrame chooses again; a resize of the view keeps it.
  if (position == toolbarPosition_) return;
  QXRegionUILog(__func__);
  toolbarPosition_ = position;
  layoutToolbar();
}

void QXSelectionView::setToolbarAlpha(double alpha) {
  toolbarAlpha_ = alpha;
  static_cast<QGraphicsOpacityEffect*>(toolbarHostView_->graphicsEffect())->setOpacity(alpha);
}

void QXSelectionView::setMaskAlpha(double alpha) {
  maskOpacity_ = QXMaskOpacity(alpha);
  update();
}

void QXSelectionView::setKnobsAlpha(double alpha) {
  for (auto* knob : knobs_) knob->setAlpha(alpha);
}

void QXSelectionView::startMarchingAntsAnimation() {
  for (auto* view : ants_) view->startAnimation();
}

void QXSelectionView::stopMarchingAntsAnimation() {
  for (auto* view : ants_) view->stopAnimation();
}

void QXSelectionView::componentsLayout() {
  update();  // the mask is painted
  const double h = height();
  for (auto* knob : knobs_) knob->setGeometry(QXRegionToQt(QXKnobFrame(knob->knob(), selectionFrame_), h));
  layoutToolbar();
  for (auto* view : ants_) view->setFrame(QXAntsViewFrame(view->direction(), selectionFrame_, view->frame()));
}

void QXSelectionView::repositionToolbar() { setToolbarPosition(QXToolbarPositionFor(bounds(), selectionFrame_)); }

void QXSelectionView::layoutToolbar() {
  const double barHeight = windowBarView_->height();
  toolbarLayout_ = QXLayoutToolbar(bounds(), selectionFrame_, toolbarPosition_, barHeight);
  windowBarView_->setGeometry(QXRegionToQt(toolbarLayout_.bar, height()));
  // The host is a child of the bar, so it is converted within the bar's height, not the view's.
  toolbarHostView_->setGeometry(QXRegionToQt(toolbarLayout_.host, toolbarLayout_.bar.size.height));
  toolbarHostView_->setBackground(QColor::fromRgbF(1, 1, 1, float(kHostWhite)), 3, QColor::fromRgbF(1, 1, 1, 0.5f), 1);
  toolbarViewController_->view()->setGeometry(toolbarHostView_->rect());
  toolbarViewController_->layoutViews();
  for (auto* knob : knobs_) knob->show();
  for (auto* view : ants_) view->show();
  update();
}

void QXSelectionView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double h = height();
  // The four parts overlap at the corners; like one layer they take the opacity once.
  const QXMaskRects mask = QXMaskRectsFor(bounds(), selectionFrame_);
  QRegion maskRegion;
  for (const CGRect& part : {mask.right, mask.left, mask.top, mask.bottom}) {
    // A selection reaching past the view makes a part's size negative: with a top edge at 1100 in
    // 1080 points the top part is -20 high and is left out.
    if (part.size.width > 0 && part.size.height > 0) maskRegion += QXRegionToQt(part, h);
  }
  painter.save();
  painter.setClipRegion(maskRegion);
  painter.setOpacity(maskOpacity_);
  painter.fillRect(rect(), QXAppearanceMac::defaultGrayColor());
  // Dropping the clip matters for the band, which lies over the region that the mask's clip leaves
  // out.
  painter.restore();
  if (toolbarLayout_.bandShown) {
    painter.setOpacity(1);
    QColor band = QXAppearanceMac::defaultDarkGrayColor();
    band.setAlphaF(float(kBandAlpha));
    painter.fillRect(QXRegionToQt(toolbarLayout_.band, h), band);
  }
}

void QXSelectionView::resizeEvent(QResizeEvent* event) {
  QXFirstMouseView::resizeEvent(event);
  // The conversion to Qt's coordinates depends on the height, so a new size moves the children
  // even with the same selection.
  componentsLayout();
}

void QXSelectionView::showEvent(QShowEvent* event) {
  QXFirstMouseView::showEvent(event);
  componentsLayout();
}

// The drag handlers apply the whole offset since this press to the recorded frame, so rounding up
// does not pile up: from x 100, offsets of 2.4 and then 3 both give 103.
void QXSelectionView::recordMouseDown(CGPoint location) {
  mouseDownLocation_ = location;
  mouseDownSelectionFrame_ = selectionFrame_;
  willChangeSent_ = false;
}

void QXSelectionView::orivaneWindowMouseDown(QXOrivaneWindow&, CGPoint location) {
  QXRegionUILog(__func__);
  recordMouseDown(location);
}

void QXSelectionView::orivaneWindowMouseDragged(QXOrivaneWindow&, CGPoint location) {
  if (!willChangeSent_) {
    willChangeSent_ = true;
    // Sent before the frame is set, so the delegate still reads the old selectionFrame().
    if (delegate_) delegate_->selectionViewWillChange(*this);
  }
  const CGPoint offset{location.x - mouseDownLocation_.x, location.y - mouseDownLocation_.y};
  setSelectionFrame(QXMovedFrame(mouseDownSelectionFrame_, offset));
}

void QXSelectionView::orivaneWindowMouseUp(QXOrivaneWindow&, CGPoint location) {
  // The release moves the frame to its last place; only a drag before it announces a change.
  const CGPoint offset{location.x - mouseDownLocation_.x, location.y - mouseDownLocation_.y};
  setSelectionFrame(QXMovedFrame(mouseDownSelectionFrame_, offset));
  if (willChangeSent_ && delegate_) delegate_->selectionViewDidChange(*this);
}

void QXSelectionView::selectionKnobMouseDown(QXSelectionKnobView&, CGPoint location) { recordMouseDown(location); }

void QXSelectionView::selectionKnobMouseDragged(QXSelectionKnobView& knob, CGPoint location) {
  const CGPoint offset{location.x - mouseDownLocation_.x, location.y - mouseDownLocation_.y};
  setSelectionFrame(QXResizedFrame(knob.knob(), mouseDownSelectionFrame_, offset, rules_));
  // Unlike in a move, the frame is already resized when will-change goes out, so selectionFrame()
  // then gives the first step's size.
  if (!willChangeSent_) {
    willChangeSent_ = true;
    if (delegate_) delegate_->selectionViewWillChange(*this);
  }
}

void QXSelectionView::selectionKnobMouseUp(QXSelectionKnobView& knob, CGPoint location) {
  const CGPoint offset{location.x - mouseDownLocation_.x, location.y - mouseDownLocation_.y};
  setSelectionFrame(QXResizedFrame(knob.knob(), mouseDownSelectionFrame_, offset, rules_));
  if (willChangeSent_ && delegate_) delegate_->selectionViewDidChange(*this);
}

}  // namespace app::screen_manager_ui
