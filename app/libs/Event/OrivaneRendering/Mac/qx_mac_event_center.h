// The one place the render units post from: the center hands out one HID event tap (mouse and
// tablet-point events with the tablet signature set) and one key-posting object, each made on
// first use over the process's event source (XTest on DISPLAY, tablet points through the uinput
// stylus when /dev/uinput can be written). Main thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_key.h"
#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/hardware_keys.h"

namespace app::event_rendering {

class QXMacEventTap {
 public:
  QXMacEventTap(std::shared_ptr<platform::coregraphics::EventPoster> eventSource, framework::foundation::QXLogSink sink = {});
  virtual ~QXMacEventTap() = default;

  // The event with the system tablet identifier field (32) set to 1.
  static platform::coregraphics::PostedCGEvent __applySignature(platform::coregraphics::PostedCGEvent event);
  // A mouse event with the flags, click state 1 and the signature.
  static platform::coregraphics::PostedCGEvent __copyMouseEventWithType(platform::coregraphics::MouseEventKind type,
                                                                        double x, double y,
                                                                        platform::coregraphics::MouseButtonNumber button,
                                                                        std::uint64_t flags);
  // The same with subtype tablet point and both pressure fields.
  static platform::coregraphics::PostedCGEvent copyTabletEventWithType(platform::coregraphics::MouseEventKind type,
                                                                       double x, double y,
                                                                       platform::coregraphics::MouseButtonNumber button,
                                                                       double pressure, std::uint64_t flags);

  // Posts at the HID level; a null event logs "event is nil" (Error) and posts nothing.
  virtual void postCGEvent(const platform::coregraphics::PostedCGEvent* event);
  // A pixel scroll, posted as is.
  void postScrollEvent(const platform::coregraphics::PostedScroll& scroll);

 protected:
  void __postCGEvent(const platform::coregraphics::PostedCGEvent& event) { __post(event); }
  void __post(const platform::coregraphics::PostedEvent& event);
  framework::foundation::QXLogWriter log_;

 private:
  std::shared_ptr<platform::coregraphics::EventPoster> eventSource_;
};

// The tap of the active application: posts as the HID tap does.
class QXMacApplicationEventTap final : public QXMacEventTap {
 public:
  using QXMacEventTap::QXMacEventTap;
};

// What the center makes its tap and key object from.
struct QXMacEventCenterEnvironment {
  // The event source; null when none could be opened (posts then do nothing).
  std::function<std::shared_ptr<platform::coregraphics::EventPoster>()> eventSource;
  std::function<std::shared_ptr<platform::coregraphics::KeyStateReader>()> keyState;
  QXMainQueueStepper stepper;
  std::function<std::shared_ptr<runtime_system::TRKeyboardSystem>()> keyboard;
  framework::foundation::QXLogSink sink;
  // Starts the watch of the computer's own modifier keys (none: not watched).
  std::function<std::unique_ptr<platform::coregraphics::HardwareKeyWatch>(platform::coregraphics::HardwareKeyWatch::Changed)>
      hardwareKeys;
};

// Steps the program's main queue (a run loop runs for the step; any other queue lets it pass).
QXMainQueueStepper QXProgramMainQueueStepper();

class QXMacEventCenter {
 public:
  explicit QXMacEventCenter(QXMacEventCenterEnvironment environment);

  // The process's center over XTest, the X keyboard, the program's main queue and the keyboard
  // node of the application's state tree; made at the first call.
  static QXMacEventCenter& sharedCenter();

  QXMacEventTap& HIDTap();
  QXMacEventKey& HIDKey();
  // A new tap on every call.
  std::unique_ptr<QXMacApplicationEventTap> activeAppTap();
  // The event source the tap and keys post through (the gesture units post their scrolls there too).
  std::shared_ptr<platform::coregraphics::EventPoster> eventPoster() { return eventSource(); }

 private:
  std::shared_ptr<platform::coregraphics::EventPoster> eventSource();

  QXMacEventCenterEnvironment environment_;
  std::once_flag sourceOnce_;
  std::shared_ptr<platform::coregraphics::EventPoster> eventSource_;
  std::unique_ptr<QXMacEventTap> tap_;
  std::unique_ptr<QXMacEventKey> key_;
  std::unique_ptr<platform::coregraphics::HardwareKeyWatch> hardwareKeys_;  // after key_: reports to it
};

}  // namespace app::event_rendering
