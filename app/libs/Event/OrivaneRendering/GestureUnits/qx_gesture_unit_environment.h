// GestureUnits: the trackpad, legacy and space-key gesture units, the gesture events they build,
// the momentum tail behind a pan, and what they post through. On X11 a trackpad gesture has no
// synthetic form: scrolls and momentum steps become wheel clicks, magnify becomes Control held
// over wheel clicks, rotation posts nothing (platform/coregraphics/gesture_poster.h).
//
// This file: where the units post (`QXTrackpadTap`), what they are made with, and the clamping
// and mapping of a record's normalised point. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_main_queue_timer.h"
#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_key.h"
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_render_unit.h"
#include "engine/sorvik_utils/log.h"
#include "platform/coregraphics/cursor_visibility.h"
#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/gesture_poster.h"
#include "platform/dispatch/main_queue.h"

namespace app::event_rendering {

class _QXTrackpadHelper;

// Posts at the HID level: trackpad and plain pixel scrolls, gesture events, mouse events.
class QXTrackpadTap {
 public:
  virtual ~QXTrackpadTap() = default;
  virtual void postScroll(const platform::coregraphics::TrackpadScroll& scroll) = 0;
  virtual void postGesture(const platform::coregraphics::GestureEvent& gesture) = 0;
  virtual void postMouse(const platform::coregraphics::PostedCGEvent& mouse) = 0;
};

// The tap over the gesture poster and its event poster; refused posts are logged at Error. A
// rotation posts nothing (the rendering front says so once, when a profile asks for it).
class QXGesturePosterTap final : public QXTrackpadTap {
 public:
  // `pointer`: where a gesture that moved the pointer to its fingers puts it back.
  QXGesturePosterTap(std::shared_ptr<platform::coregraphics::EventPoster> poster,
                     framework::foundation::QXLogSink sink = {},
                     platform::coregraphics::GesturePoster::PointerReader pointer = {});
  void postScroll(const platform::coregraphics::TrackpadScroll& scroll) override;
  void postGesture(const platform::coregraphics::GestureEvent& gesture) override;
  void postMouse(const platform::coregraphics::PostedCGEvent& mouse) override;

 private:
  void report(const std::expected<void, platform::coregraphics::PostError>& posted) const;

  std::shared_ptr<platform::coregraphics::EventPoster> poster_;
  platform::coregraphics::GesturePoster gestures_;
  framework::foundation::QXLogWriter log_;
};

struct QXGestureUnitEnvironment {
  std::shared_ptr<QXTrackpadTap> tap;
  QXMacEventKey* key = nullptr;  // the legacy and space-key units' keys; none: no keys
  std::shared_ptr<platform::coregraphics::CursorVisibility> cursor;   // none: never hidden
  std::shared_ptr<platform::coregraphics::MouseButtonState> buttons;  // none: no wait
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  std::shared_ptr<platform::dispatch::DispatchClock> clock;
  QXMainQueueStepper stepper;
  // The pointer in global top-left display points (the flavour-1 positions).
  std::function<std::pair<double, double>()> pointerLocation;
  std::shared_ptr<_QXTrackpadHelper> momentum;
  framework::foundation::QXLogSink sink;
};

// The process's: the posting center's poster and keys, X11 cursor and button state, the program's
// main queue and the shared momentum driver; made once.
const QXGestureUnitEnvironment& QXProcessGestureUnitEnvironment();

// What every gesture unit shares: its environment, the record description line, and the frame
// timer of the paced units. A begin over a running timer stops it first, so one never keeps
// firing beside the next.
class QXGestureRenderUnit : public QXOrivaneEventRenderUnit {
 public:
  QXGestureRenderUnit(QXGestureUnitEnvironment environment, std::vector<std::uint8_t> types);

  const QXGestureUnitEnvironment& environment() const { return environment_; }
  bool hasFrameTimer() const { return frameTimer_ != nullptr; }

 protected:
  void logRecord(const std::uint8_t* record) const;
  // Another line about a record, through the same limit.
  void logRecordLine(const std::string& text) const;
  // With a rate, a repeating timer calling `send`; at rate 0 a timer still there is reported.
  void startFrameTimer(double frameRate, std::function<void()> send);
  // Fires the timer once, then stops and drops it.
  void finishFrameTimer();

  QXGestureUnitEnvironment environment_;

 private:
  std::unique_ptr<QXMainQueueTimer> frameTimer_;
  // The tablet sends the records at will: a few of them are named, the rest counted.
  mutable sorvik_utils::log::RateLimit recordLimit_;
};

// The left-button wait of the space-key pan gives up after this long.
inline constexpr platform::dispatch::Duration kQXMouseButtonWaitLimit = std::chrono::milliseconds(80);
// The pan key of the space-key pan and legacy rotation units: the space bar's Mac key code.
inline constexpr std::uint16_t kQXPanKeyCode = 49;

// The record's point at `offset`, each axis clamped into [-1, 1] (not a number reads 1), mapped
// through the selection; the origin without one.
framework::foundation::CGPoint QXGestureDisplayPoint(const QXOrivaneEventRenderUnit::Selection& selection,
                                                     const std::uint8_t* record, std::size_t offset);

// A mouse-moved event with the left button at the point, without the tap's signature.
platform::coregraphics::PostedCGEvent QXMouseMovedEvent(framework::foundation::CGPoint point);
// A mouse event of the tap's source (left button, click state 1, the tablet signature).
platform::coregraphics::PostedCGEvent QXTapMouseEvent(platform::coregraphics::MouseEventKind kind,
                                                      framework::foundation::CGPoint point);

}  // namespace app::event_rendering
