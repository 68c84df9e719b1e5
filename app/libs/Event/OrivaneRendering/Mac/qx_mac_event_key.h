// The one key-posting object: key and flags-changed events at the HID level, and the two modifier
// sets every unit stamps on its events: the modifiers this object pressed and has not released
// ("software", stamped on each key event it posts) and those held on the computer's own keyboards
// ("hardware", from their raw key events; left and right share a flag). A post waits on the main
// queue, polling each millisecond, until the keyboard shows it, for at most 80 ms. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_keyboard_system.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/event_poster.h"
#include "platform/dispatch/clock.h"

namespace app::event_rendering {

// How a wait lets the main queue run: `now` on the queue's clock, `runFor` runs the queue's due
// tasks for that long (a test's manual queue advances its virtual clock).
struct QXMainQueueStepper {
  std::function<platform::dispatch::Instant()> now;
  std::function<void(platform::dispatch::Duration)> runFor;
};

// Key states of `postKeyCode`.
inline constexpr std::uint32_t kQXKeyStateDown = 0;
inline constexpr std::uint32_t kQXKeyStateRepeat = 1;
inline constexpr std::uint32_t kQXKeyStateUp = 2;

inline constexpr platform::dispatch::Duration kQXKeyWaitLimit = std::chrono::milliseconds(80);
inline constexpr platform::dispatch::Duration kQXKeyWaitStep = std::chrono::milliseconds(1);

class QXMacEventKey {
 public:
  // A null driver is the failed connection: every post does nothing. The keyboard node receives
  // caps lock's state (none: not written).
  QXMacEventKey(std::shared_ptr<platform::coregraphics::EventPoster> keyEventDriver,
                std::shared_ptr<platform::coregraphics::KeyStateReader> keyState, QXMainQueueStepper stepper,
                std::shared_ptr<runtime_system::TRKeyboardSystem> keyboard, framework::foundation::QXLogSink sink = {});

  std::uint32_t activeSoftwareModifierKeys() const { return activeSoftwareModifierKeys_; }
  void setActiveSoftwareModifierKeys(std::uint32_t flags) { activeSoftwareModifierKeys_ = flags; }
  std::uint32_t activeHardwareModifierKeys() const { return activeHardwareModifierKeys_; }
  void setActiveHardwareModifierKeys(std::uint32_t flags) { activeHardwareModifierKeys_ = flags; }
  bool hasKeyEventDriver() const { return keyEventDriver_ != nullptr; }

  // One modifier flag pressed or released; waits until the keyboard shows it (at most 80 ms).
  void postModifierKey(std::uint32_t flag, bool keyDown);
  // A Mac key code in state 0 down, 1 repeat, 2 up (anything else posts a down and waits for up).
  void postKeyCode(std::uint16_t keyCode, std::uint32_t keyState);

  // A raw key value of one of the computer's keyboards (HID usage page and usage, non-zero =
  // pressed); only the eight modifier usages count.
  void hardwareInputValue(std::uint32_t usagePage, std::uint32_t usage, std::int64_t value);

 private:
  void __postModifierKey(std::uint32_t flag, bool keyDown, bool wait);
  void __waitForModifierKey(std::uint32_t flag, bool keyDown);
  bool __isModifierPressed(std::uint32_t flag) const;
  void __waitForKeyCode(std::uint16_t keyCode, bool down);
  bool __isKeyCodePressed(std::uint16_t keyCode) const;
  void __updateActiveHardwareFlagsWithModifierKey(std::uint32_t flag, bool pressed);
  void post(const platform::coregraphics::PostedHIDEvent& event);
  // Steps the queue until `done` holds or the limit passes; whether it held.
  bool waitUntil(const std::function<bool()>& done, const std::function<void()>& eachStep);

  std::uint32_t activeSoftwareModifierKeys_ = 0;
  std::uint32_t activeHardwareModifierKeys_ = 0;
  std::shared_ptr<platform::coregraphics::EventPoster> keyEventDriver_;
  std::shared_ptr<platform::coregraphics::KeyStateReader> keyState_;
  QXMainQueueStepper stepper_;
  std::shared_ptr<runtime_system::TRKeyboardSystem> keyboard_;
  framework::foundation::QXLogSink sink_;
  framework::foundation::QXLogWriter log_;
};

}  // namespace app::event_rendering
