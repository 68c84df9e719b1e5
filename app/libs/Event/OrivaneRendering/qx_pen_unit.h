// The tablet's pen, eraser and hover records as a graphics tablet's events: proximity when the pen
// comes near or leaves, tablet-point downs, drags and ups carrying pressure, tilt and barrel
// rotation, and tablet-point moves while hovering. Very short taps are held so a down and its up
// lie at least 30 ms apart, proximity ends only 0.05 s after the pen leaves unless it comes back,
// and the records may be paced one per tick of a clock. Timers run on the main queue.
#pragma once

#include <deque>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Event/OrivaneRendering/qx_mouse_unit.h"
#include "engine/sorvik_utils/log.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

namespace app::event_rendering {

// Tablet-proximity pointer types.
inline constexpr std::int32_t kQXPointerTypePen = 1, kQXPointerTypeCursor = 2, kQXPointerTypeEraser = 3;

struct QXPenUnitLastEventInfo {
  std::uint8_t eventType = 0;
  std::int32_t pointerType = 0;
  framework::foundation::CGPoint location;
  QXTilt tilt;
  float barrelRotation = 0;  // degrees
};

struct QXPenUnitPendingTapUp {
  framework::foundation::CGPoint location;
  QXTilt tilt;
  float barrelRotation = 0;
  std::int64_t clickCount = 0;
  double pressure = 0;
  std::int32_t pointerType = 0;
  std::uint64_t flags = 0;
};

class QXPenUnitDelegate {
 public:
  virtual ~QXPenUnitDelegate() = default;
  virtual void penUnitRenderingDownEvent() {}
};

// Empty fields take the program's main queue, the standard user defaults, the state tree's
// "drawing.hide_cursor_enabled", the cursor of DISPLAY and the selection manager's selection.
struct QXPenUnitEnvironment {
  QXPointerPosting posting;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  std::shared_ptr<platform::foundation::UserDefaults> userDefaults;
  std::function<bool()> hideCursorEnabled;
  std::function<void(bool visible)> setCursorVisible;
  std::function<QXOrivaneEventRenderUnit::Selection()> currentSelection;
};

class QXPenUnit final : public QXOrivaneEventRenderUnit {
 public:
  static constexpr std::string_view kDisablePenRateControlKey = "DisablePenRateControl";
  static constexpr std::string_view kPenClockRateOverrideKey = "PenClockRateOverride";

  explicit QXPenUnit(QXPenUnitEnvironment environment = {}, framework::foundation::QXLogSink sink = {});
  ~QXPenUnit() override;

  std::vector<std::uint8_t> compatibleEventTypes() const override { return {7, 8, 9, 1, 2, 3, 4, 5, 6}; }
  void renderEvent(const std::uint8_t* record) override;
  // The front's tuning carries the clock rate.
  void setTuning(const QXRenderUnitTuning& tuning) override;

  std::int64_t clockRate() const { return clockRate_; }
  void setClockRate(std::int64_t rate);
  bool flushPendingTapUp();

  std::shared_ptr<QXPenUnitDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QXPenUnitDelegate> delegate) { delegate_ = std::move(delegate); }
  double proximityEndDelay() const { return proximityEndDelay_; }
  void setProximityEndDelay(double seconds) { proximityEndDelay_ = seconds; }
  const QXPenUnitLastEventInfo& lastEventInfo() const { return lastEventInfo_; }
  std::size_t bufferedEventCount() const { return bufferedEvents_.size(); }

  static void renderProximityStartWithLocation(const QXPointerPosting& posting, framework::foundation::CGPoint location,
                                               QXTilt tilt, float barrelRotation, std::int32_t pointerType,
                                               std::int64_t clickCount, bool renderRegularMouseMove);
  static void renderProximityEndWithLocation(const QXPointerPosting& posting, framework::foundation::CGPoint location,
                                             QXTilt tilt, float barrelRotation, std::int32_t pointerType,
                                             std::int64_t clickCount);
  static void __renderTabletProximityEventWithLocation(const QXPointerPosting& posting,
                                                       framework::foundation::CGPoint location,
                                                       std::int32_t pointerType, bool enterProximity);
  static void __renderMouseMovedInProximityWithLocation(const QXPointerPosting& posting,
                                                        framework::foundation::CGPoint location,
                                                        std::int64_t mouseEventNumber, std::int32_t pointerType,
                                                        std::int64_t clickCount, bool enterProximity);
  static std::int32_t __pointerTypeFromStylusFlags(std::uint8_t flags);

 private:
  using Point = framework::foundation::CGPoint;
  enum class DrawState { Down = 0, Dragged = 1, Up = 2 };

  void __renderEvent(const std::uint8_t* record);
  void __renderBufferedEvents();
  std::optional<Point> location(const std::uint8_t* record);
  void __renderTabletDownEventsAtLocation(Point location, double pressure, QXTilt tilt, float rotation,
                                          std::int32_t pointerType, std::int64_t clickCount);
  void __renderTabletUpEventsAtLocation(Point location, double pressure, QXTilt tilt, float rotation,
                                        std::int64_t clickCount, std::int32_t pointerType);
  void __postTabletUp(const QXPenUnitPendingTapUp& up);
  void __renderHoverDownEventsAtLocation(Point location, std::int32_t pointerType, QXTilt tilt, float rotation);
  void __renderHoverEventAtLocation(Point location, QXTilt tilt, float rotation);
  std::optional<platform::coregraphics::PostedCGEvent> __renderTabletDrawEventWithState(
      DrawState state, Point location, QXTilt tilt, float rotation, std::int64_t clickCount, double pressure,
      std::uint64_t flags);
  void __setMouseDeltasForEvent(platform::coregraphics::PostedCGEvent& event, Point location) const;
  bool __proximityStartRequiredForEventType(std::uint8_t type, std::int32_t pointerType);
  void __setupDelayedProximityEndWithLocation(Point location, std::int32_t pointerType, QXTilt tilt, float rotation);
  bool __cancelDelayedProximityEnd();
  bool clipStudioRawInput() const;
  void startClock();
  void scheduleTick(std::uint64_t generation);
  double now() const;

  QXPenUnitEnvironment environment_;
  std::weak_ptr<QXPenUnitDelegate> delegate_;
  std::int64_t clockRate_ = 0;
  // The clock runs while the generation it was started with is current.
  std::uint64_t clockGeneration_ = 0;
  bool clockRunning_ = false;
  std::deque<QXEventStruct> bufferedEvents_;
  double proximityEndDelay_ = 0.05;
  std::optional<platform::dispatch::Cancellable> delayedProximityEndTimer_;
  QXPenUnitLastEventInfo lastEventInfo_;
  double lastTabletDownTimestamp_ = 0;
  std::optional<platform::dispatch::Cancellable> pendingTapUpTimer_;
  QXPenUnitPendingTapUp pendingTapUp_;
  // Timer tasks hold it weakly: a task outliving the unit does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  sorvik_utils::log::RateLimit unsupportedModeLimit_;  // the tablet picks the mode
  sorvik_utils::log::RateLimit zeroPressureLimit_;     // and the pressure of each record
};

}  // namespace app::event_rendering
