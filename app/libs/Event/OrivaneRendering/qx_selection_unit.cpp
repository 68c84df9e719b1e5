/*
 * Records enter through renderEvent, which requires a current selection and a finite point before
 * it switches on the type. The handlers work out a new frame from the current one and end in
 * setFrame, except the full-screen reset, which hands its selection straight to the setter. The
 * anchor is the only geometry kept between records: 31 stores it and 33 reads it, so a pinch has
 * to begin with a 31. didMove, didPinch and the scaling helpers dereference the selection
 * unchecked and rely on renderEvent's test.
 */
#include "app/libs/Event/OrivaneRendering/qx_selection_unit.h"

#include <cmath>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Event/OrivaneRendering/qx_mouse_unit.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "framework/Foundation/qx_geometry.h"

namespace app::event_rendering {

namespace fw = framework::foundation;
using fw::CGPoint;
using fw::CGRect;
using fw::CGSize;
using fw::QXLogLevel;

namespace {

bool finite(const CGRect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

}  // namespace

QXSelectionUnit::QXSelectionUnit(QXSelectionUnitEnvironment environment, fw::QXLogSink sink)
    : QXOrivaneEventRenderUnit(nullptr, {}, std::move(sink)), environment_(std::move(environment)) {
  // Asks the shared manager anew at each call, so a selection replaced between two records is
  // picked up; a pointer stored here would go stale.
  if (!environment_.currentSelection) {
    environment_.currentSelection = [] { return selection_manager::QXSelectionManager::shared().screenSelection(); };
  }
  if (!environment_.setSelection) {
    environment_.setSelection = [](Selection selection) {
      selection_manager::QXSelectionManager::shared().setScreenSelection(selection);
    };
  }
}

void QXSelectionUnit::setFrame(CGRect frame) {
  const auto current = environment_.currentSelection();
  if (!current) return;
  // The shared gate for computed frames: a client width of 0, for example, makes the aspect
  // division in setClientAspectFrame non-finite, and the old selection then stays.
  if (!finite(frame)) {
    log_.write(QXLogLevel::Error, "selection frame is not finite: " + fw::QXStringFromRect(frame));
    return;
  }
  auto next = current->copy();
  next->setFrame(frame);
  environment_.setSelection(next);
}

// A client of 1000 x 800 and a width of 1500 give a height of 1200; about (600, 450) the origin is
// (-150, -150). The size itself is not rounded.
void QXSelectionUnit::setClientAspectFrame(double width, CGPoint centre) {
  const auto client = environment_.currentSelection()->clientSize();
  const CGSize size{width, client.height / client.width * width};
  setFrame({fw::QXCeilPoint({centre.x - size.width / 2, centre.y - size.height / 2}), size});
}

void QXSelectionUnit::recordLine(const std::string& text) {
  if (auto line = recordLineLimit_.admitted([&] { return text; })) log_.write(QXLogLevel::Info, *line);
}

void QXSelectionUnit::renderEvent(const std::uint8_t* record) {
  const auto type = QXEventType(record);
  const auto current = environment_.currentSelection();
  const double x = QXEventFloat(record, 8), y = QXEventFloat(record, 12);
  // Applies to every type, so even a full-screen reset, which uses no point, is dropped when its
  // point is NaN.
  if (!current || !std::isfinite(x) || !std::isfinite(y)) {
    log_.write(QXLogLevel::Error, "no selection to change or no finite point: " + QXStringFromEvent(record));
    return;
  }
  const auto local = current->localPointFromNormalizedPoint(QXClampedNormalizedPoint(record));
  const auto frame = current->frame();
  const auto client = current->clientSize();
  switch (type) {
    // Listed in compatibleEventTypes but needing no work; without these cases they would be logged
    // as errors by the default.
    case 27: case 30: case 32: case 34: return;
    case 28: recordLine(QXStringFromEvent(record)); return;
    case 29: didMove(record); return;
    case 31:
      startAncorPoint_ = local;
      recordLine("_startAncorPoint: " + fw::QXStringFromPoint(local));
      return;
    case 33: didPinch(record, local); return;
    case 35:
      // A null result leaves the selection as it was.
      if (auto full = screen_manager_ui::QXScreenSelection::fullscreenSelectionForClientSize(client, current->screen()))
        environment_.setSelection(full);
      return;
    case 36:
      setFrame({fw::QXCeilPoint({local.x - client.width / 2, local.y - client.height / 2}), client});
      return;
    case 37:
      // Goes to the client's own size while the touched point keeps its relative place in the
      // frame; 38 does the same with both sides doubled.
      zoomSelectionToSize(client, frame, local);
      recordLine("QXEventSelectionZoomInType");
      return;
    case 38:
      recordLine("QXEventSelectionZoomOutType");
      zoomSelectionToSize({frame.size.width * 2, frame.size.height * 2}, frame, local);
      return;
    case 39:
      recordLine("QXEvent Enter MoveAndZoom");
      __scaleSelectionWithFactor(0.66);
      return;
    case 40:
      // 1 / 0.66, so leaving undoes the width change of entering: 1000 becomes 1515.15 and then
      // 1000 again.
      __scaleSelectionWithFactor(1.5151515151515151);
      recordLine("QXEvent Exit MoveAndZoom");
      return;
    case 41:
      // Starts from the client's width, not the frame's, so repeating the record does not enlarge
      // the region further.
      __moveAndZoom100WithFactor(0.66);
      recordLine("MoveAndZoom: 100%");
      return;
    default:
      log_.write(QXLogLevel::Error, "We should not get here ever event->header.type: " + std::to_string(type));
  }
}

// x and y are offsets in fractions of the frame, hence read raw and not from the clamped point.
// With a 1000 x 800 frame at (100, 50), x 0.25 and y 0.125 move the origin to (350, -50), as y is
// subtracted.
void QXSelectionUnit::didMove(const std::uint8_t* record) {
  const double x = QXEventFloat(record, 8), y = QXEventFloat(record, 12);
  auto frame = environment_.currentSelection()->frame();
  frame.origin.x += std::ceil(x * frame.size.width);
  frame.origin.y -= std::ceil(y * frame.size.height);
  setFrame(fw::QXCeilRect(frame));
  recordLine("moved offset: " + QXStringFromEventPoint(static_cast<float>(x), static_cast<float>(y)));
}

void QXSelectionUnit::didPinch(const std::uint8_t* record, CGPoint local) {
  const double scale = QXEventFloat(record, 24);
  // A scale of 0, below 0 or NaN would make an infinite, mirrored or NaN frame.
  if (!(scale > 0) || !std::isfinite(scale)) {
    // Has its own limit, so a stream of bad scales does not use up the allowance of recordLine.
    if (auto line = pinchScaleLimit_.admitted([&] { return "pinch scale must be a positive number, dropped: " + std::to_string(scale); })) {
      log_.write(QXLogLevel::Error, *line);
    }
    return;
  }
  const auto current = environment_.currentSelection();
  const auto frame = current->frame();
  const auto client = current->clientSize();
  // Shifts the frame by the travel since the anchor and divides its distance from the anchor by
  // the scale. Anchor and point at (600, 450), scale 2 and a 1000 x 800 frame at (100, 50) give
  // 500 x 400 at (350, 250). The result becomes the current frame, so scales of successive records
  // multiply.
  const CGPoint d{local.x - startAncorPoint_.x, local.y - startAncorPoint_.y};
  const CGRect pinched{{(frame.origin.x - startAncorPoint_.x + d.x) / scale + startAncorPoint_.x,
                        (frame.origin.y - startAncorPoint_.y + d.y) / scale + startAncorPoint_.y},
                       {frame.size.width / scale, frame.size.height / scale}};
  const auto centre = fw::QXCentroidFromRect(pinched);
  // The height is derived again from the rounded width, keeping the client's aspect: for a 1000 x
  // 800 client, 333.33 becomes 333 and the height 266.
  const double width = QXRoundHalfAwayFromZero(pinched.size.width);
  const CGSize size{width, QXRoundHalfAwayFromZero(client.height / client.width * width)};
  setFrame({QXRoundedPoint({centre.x - size.width / 2, centre.y - size.height / 2}), size});
}

// Keeps centerPoint at the same fraction of the frame. Doubling a 1000 x 800 frame at (100, 50)
// about (350, 250), a quarter of the way in, puts the origin at (-150, -150). The source sides are
// divisors and must not be 0.
void QXSelectionUnit::zoomSelectionToSize(CGSize size, CGRect sourceFrame, CGPoint centerPoint) {
  const CGPoint origin{centerPoint.x - (centerPoint.x - sourceFrame.origin.x) / sourceFrame.size.width * size.width,
                       centerPoint.y - (centerPoint.y - sourceFrame.origin.y) / sourceFrame.size.height * size.height};
  setFrame({QXRoundedPoint(origin), {QXRoundHalfAwayFromZero(size.width), QXRoundHalfAwayFromZero(size.height)}});
}

// The factor divides, so one below 1 enlarges the region and shows more of the screen.
void QXSelectionUnit::__scaleSelectionWithFactor(double factor) {
  const auto frame = environment_.currentSelection()->frame();
  setClientAspectFrame(frame.size.width / factor, fw::QXCentroidFromRect(frame));
}

void QXSelectionUnit::__moveAndZoom100WithFactor(double factor) {
  const auto current = environment_.currentSelection();
  setClientAspectFrame(current->clientSize().width / factor, fw::QXCentroidFromRect(current->frame()));
}

}  // namespace app::event_rendering
