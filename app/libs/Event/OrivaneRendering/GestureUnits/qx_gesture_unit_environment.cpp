/*
 * Supplies gesture render units with what they share: a tap that posts scrolls, gestures and mouse
 * events, the process-wide environment, rate-limited record logging and a frame timer. A unit
 * turns a record's normalized point into a display point, builds an event from it and hands that
 * to the tap, which logs failures and doesn't return them. The process environment is built on
 * first use and then shared, so its parts live as long as the program.
 */
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_unit_environment.h"

#include <algorithm>
#include <cmath>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_main_queue_timer.h"
#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_trackpad_helper.h"
#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_center.h"
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "platform/coregraphics/pointer.h"

namespace app::event_rendering {

namespace cg = platform::coregraphics;
using framework::foundation::CGPoint;
using framework::foundation::QXLogLevel;

QXGesturePosterTap::QXGesturePosterTap(std::shared_ptr<cg::EventPoster> poster, framework::foundation::QXLogSink sink,
                                       cg::GesturePoster::PointerReader pointer)
    : poster_(poster), gestures_(std::move(poster), std::move(pointer)), log_(std::move(sink)) {}

void QXGesturePosterTap::report(const std::expected<void, cg::PostError>& posted) const {
  if (!posted) log_.write(QXLogLevel::Error, "Event post failed: " + posted.error().message);
}

void QXGesturePosterTap::postScroll(const cg::TrackpadScroll& scroll) {
  // Without a poster the event is dropped and nothing is logged; the other two post methods do the
  // same.
  if (poster_) report(gestures_.post(scroll));
}

void QXGesturePosterTap::postGesture(const cg::GestureEvent& gesture) {
  if (poster_) report(gestures_.post(gesture));
}

void QXGesturePosterTap::postMouse(const cg::PostedCGEvent& mouse) {
  if (poster_) report(poster_->post(mouse));
}

const QXGestureUnitEnvironment& QXProcessGestureUnitEnvironment() {
  static const QXGestureUnitEnvironment environment = [] {
    auto& center = QXMacEventCenter::sharedCenter();
    QXGestureUnitEnvironment e;
    e.key = &center.HIDKey();
    // If the display can't provide it, the member keeps its default; the button state below is
    // handled the same way.
    if (auto cursor = cg::x11_cursor_visibility()) e.cursor = std::move(*cursor);
    if (auto buttons = cg::x11_mouse_button_state()) e.buttons = std::move(*buttons);
    e.mainQueue = platform::dispatch::main_queue();
    e.clock = platform::dispatch::system_dispatch_clock();
    e.stepper = QXProgramMainQueueStepper();
    // The pointer reads bottom-left; the units work in top-left display points.
    const auto pointer = []() -> std::optional<std::pair<double, double>> {
      const auto location = cg::system_pointer()->mouse_location();
      if (!location) return std::nullopt;
      const auto flipped = screen_manager_ui::QXFlipPointOnPrimaryScreen({location->x, location->y});
      return std::pair{flipped.x, flipped.y};
    };
    // Callers of pointerLocation get (0, 0) when the pointer can't be read, while the tap receives
    // the same reader with its empty result intact.
    e.pointerLocation = [pointer] { return pointer().value_or(std::pair{0.0, 0.0}); };
    e.tap = std::make_shared<QXGesturePosterTap>(center.eventPoster(), framework::foundation::QXLogSink{}, pointer);
    e.momentum = std::make_shared<_QXTrackpadHelper>(e.mainQueue, e.clock);
    return e;
  }();
  return environment;
}

QXGestureRenderUnit::QXGestureRenderUnit(QXGestureUnitEnvironment environment, std::vector<std::uint8_t> types)
    : QXOrivaneEventRenderUnit(nullptr, std::move(types), environment.sink), environment_(std::move(environment)) {
  QXRenderUnitTuning tuning;
  tuning.multiplier = 1.0;
  setTuning(tuning);
}

void QXGestureRenderUnit::logRecordLine(const std::string& text) const {
  if (auto line = recordLimit_.admitted([&] { return text; })) log_.write(QXLogLevel::Info, *line);
}

void QXGestureRenderUnit::logRecord(const std::uint8_t* record) const {
  // The record is turned into text inside the callable, so no string is built unless the limiter
  // asks for it.
  if (auto line = recordLimit_.admitted([&] { return QXStringFromEvent(record); })) log_.write(QXLogLevel::Info, *line);
}

// Replaces any running timer, so at most one sends frames. A rate of 60 gives an interval of 1 /
// 60 s. A rate of 0 means no timer and must return before the division; a timer still running then
// is reported and stopped.
void QXGestureRenderUnit::startFrameTimer(double frameRate, std::function<void()> send) {
  if (frameRate == 0 && frameTimer_) {
    log_.assertion("_frameTimer == nil", "Frame timer should already be invalidated.");
  }
  if (frameTimer_) frameTimer_->invalidate();
  frameTimer_.reset();
  if (frameRate == 0) return;
  frameTimer_ = QXMainQueueTimer::scheduledTimer(environment_.mainQueue, environment_.clock, 1.0 / frameRate,
                                                 [send = std::move(send)](platform::dispatch::Instant) { send(); });
}

void QXGestureRenderUnit::finishFrameTimer() {
  if (!frameTimer_) return;
  // Taken out of the member before it fires, so a send that calls back into this unit finds no
  // timer and can't finish the same one twice. Firing before invalidating lets a last frame go
  // out.
  auto timer = std::move(frameTimer_);
  timer->fire();
  timer->invalidate();
}

CGPoint QXGestureDisplayPoint(const QXOrivaneEventRenderUnit::Selection& selection, const std::uint8_t* record,
                              std::size_t offset) {
  // No selection gives the point (0, 0), which looks like a real corner of the display, so a
  // caller that must tell them apart checks the selection first. The record comes without a length
  // and must reach far enough past offset.
  if (!selection) return {};
  return selection->displayEventPointFromNormalizedPoint(QXClampedNormalizedPoint(record, offset));
}


cg::PostedCGEvent QXMouseMovedEvent(CGPoint point) {
  return cg::PostedCGEvent{cg::MouseEventKind::MouseMoved, point.x, point.y, 0, 0, {}};
}

}  // namespace app::event_rendering

namespace app::event_rendering {

platform::coregraphics::PostedCGEvent QXTapMouseEvent(platform::coregraphics::MouseEventKind kind, CGPoint point) {
  return QXMacEventTap::__copyMouseEventWithType(kind, point.x, point.y, 0, 0);
}

}  // namespace app::event_rendering
