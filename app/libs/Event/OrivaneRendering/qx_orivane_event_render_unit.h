// The base of every render unit: whether it takes records, the record types it declares, the
// screen selection that maps tablet points to the desktop, the tuning the front copies in from
// the rendering configuration, and what all units share process-wide: mouse event numbers and
// click states (atomics, so a down, its drags and its up carry one number whichever unit posts
// them), modifier flags of key records, and clamping a point to the screens. Linux has no system
// mouse-down counter, so numbers start at 1. Records arrive on the main thread.
#pragma once

#include <cmath>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_key.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "platform/coregraphics/cursor_visibility.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/ns_screen.h"

namespace app::event_rendering {

class QXEventRenderUnit {
 public:
  virtual ~QXEventRenderUnit() = default;

  // A disabled unit receives no records.
  bool is_disabled() const { return disabled_; }
  virtual void setDisabled(bool disabled) { disabled_ = disabled; }
  bool mouseIsRelative() const { return mouseIsRelative_; }
  void setMouseIsRelative(bool relative) { mouseIsRelative_ = relative; }

  // Every type from 0 to 254 unless a unit says otherwise.
  virtual std::vector<std::uint8_t> compatibleEventTypes() const;
  // Reached only when a unit does not override it.
  virtual void renderEvent(const std::uint8_t* record);

 protected:
  explicit QXEventRenderUnit(framework::foundation::QXLogSink sink = {}) : log_(std::move(sink)) {}
  framework::foundation::QXLogWriter log_;

 private:
  bool disabled_ = false;
  bool mouseIsRelative_ = false;
};

// What the front copies from the rendering configuration into a unit; each unit reads its fields.
struct QXRenderUnitTuning {
  double frameRate = 0;
  double multiplier = 0;
  std::uint32_t modifierKey = 0;
  bool silentPanBegin = false;
  bool disableMomentumScrolling = false;
  bool disableBeginEndGestureEvents = false;
  std::uint64_t threshold = 0;
  std::int64_t clockRate = 0;
};

// Where clamping reads the desktop from; empty fields take the process's screens and pointer.
struct QXRenderUnitScreens {
  std::function<std::vector<platform::coregraphics::NSScreen>()> screens;
  std::function<std::optional<platform::coregraphics::NSScreen>()> mainScreen;
  // Global top-left display coordinates.
  std::function<std::pair<double, double>()> mouseLocation;
};

// CoreGraphics event types the numbering distinguishes.
inline constexpr std::uint32_t kCGEventLeftMouseDown = 1, kCGEventLeftMouseUp = 2, kCGEventRightMouseDown = 3,
                               kCGEventRightMouseUp = 4, kCGEventLeftMouseDragged = 6, kCGEventRightMouseDragged = 7,
                               kCGEventOtherMouseDown = 25, kCGEventOtherMouseUp = 26, kCGEventOtherMouseDragged = 27;

class QXOrivaneEventRenderUnit : public QXEventRenderUnit {
 public:
  using Ptr = std::shared_ptr<QXOrivaneEventRenderUnit>;
  using Selection = screen_manager_ui::QXScreenSelection::Ptr;

  explicit QXOrivaneEventRenderUnit(Selection selection = nullptr, std::vector<std::uint8_t> types = {},
                                    framework::foundation::QXLogSink sink = {});

  template <typename Unit, typename... Args>
  static std::shared_ptr<Unit> renderUnitWithScreenSelection(Selection selection, Args&&... args) {
    auto unit = std::make_shared<Unit>(std::forward<Args>(args)...);
    unit->setScreenSelection(std::move(selection));
    return unit;
  }

  // The declared list, or every type when none was given.
  std::vector<std::uint8_t> compatibleEventTypes() const override;
  // The check a unit calls first: logs a missing selection and goes on.
  void renderEvent(const std::uint8_t* record) override;

  const Selection& screenSelection() const { return screenSelection_; }
  void setScreenSelection(Selection selection) { screenSelection_ = std::move(selection); }
  const std::optional<platform::coregraphics::NSScreen>& currentScreen() const { return currentScreen_; }
  void setCurrentScreen(std::optional<platform::coregraphics::NSScreen> screen) { currentScreen_ = std::move(screen); }
  const QXRenderUnitTuning& tuning() const { return tuning_; }
  virtual void setTuning(const QXRenderUnitTuning& tuning) { tuning_ = tuning; }
  void setScreens(QXRenderUnitScreens screens) { screens_ = std::move(screens); }
  // The pointer in global top-left display coordinates (the process's pointer when no source was given).
  std::pair<double, double> currentMouseLocation() const {
    return screens_.mouseLocation ? screens_.mouseLocation() : platform::coregraphics::main_display_pointer_location();
  }

  // Mouse event numbers, shared by every unit of the process; source 0 mouse, 1 tablet.
  static std::int64_t currentMouseEventNumber();
  static std::int64_t beginMouseEventNumberForSource(std::uint32_t source, std::uint32_t button);
  static std::int64_t mouseEventNumberForSource(std::uint32_t source, std::uint32_t button);
  static std::int64_t endMouseEventNumberForSource(std::uint32_t source, std::uint32_t button);
  static std::int64_t mouseEventNumberForCGEventType(std::uint32_t type, std::uint32_t source, std::uint32_t button);
  static std::int64_t clickStateForCGEventType(std::uint32_t type, std::uint32_t source, std::uint32_t button,
                                               std::int64_t clickCount);

  // The modifier flag a key or key-combination record's key names, else 0.
  static std::uint32_t convertEventModifierKeys(const std::uint8_t* record);
  static std::uint32_t __qxModifierFlagForKeyCode(std::uint16_t usage);

  // The pause between two posts, during which the main queue runs (no stepper: no pause).
  virtual platform::dispatch::Duration sleepBetweenEventPostTimeInterval() const { return std::chrono::milliseconds(50); }
  void sleepBetweenEventPost() { sleepBetweenEventPost(sleepBetweenEventPostTimeInterval()); }
  void sleepBetweenEventPost(platform::dispatch::Duration interval) const {
    if (stepper_.runFor) stepper_.runFor(interval);
  }
  void setStepper(QXMainQueueStepper stepper) { stepper_ = std::move(stepper); }

  // Keeps a point on the screens: onto another screen that holds it, else into the current one.
  std::pair<double, double> constrainLocation(std::pair<double, double> point);
  void __updateScreen();
  std::optional<platform::coregraphics::NSScreen> __screenForLocation(std::pair<double, double> point) const;

 private:
  std::vector<platform::coregraphics::NSScreen> screens() const;

  Selection screenSelection_;
  std::optional<platform::coregraphics::NSScreen> currentScreen_;
  std::vector<std::uint8_t> types_;
  QXRenderUnitTuning tuning_;
  QXRenderUnitScreens screens_;
  QXMainQueueStepper stepper_;
};

// Half away from zero, as the units round points and the region's sizes.
inline double QXRoundHalfAwayFromZero(double value) { return std::round(value); }
inline framework::foundation::CGPoint QXRoundedPoint(framework::foundation::CGPoint p) {
  return {QXRoundHalfAwayFromZero(p.x), QXRoundHalfAwayFromZero(p.y)};
}

// One normalised coordinate clamped into [-1, 1]; a value that is not a number reads 1.
double QXClampedNormalizedCoordinate(double value);
// The record's normalised point (two floats from `offset`), each axis clamped so.
framework::foundation::CGPoint QXClampedNormalizedPoint(const std::uint8_t* record, std::size_t offset = 8);

}  // namespace app::event_rendering
