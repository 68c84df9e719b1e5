/*
 * Builds mouse, tablet and scroll events and posts them through one shared event poster. The
 * center makes its parts on first use from an environment of factories: the poster first, then the
 * HID tap and the key object that post through it, and application taps on request. A failed
 * connection leaves the poster null; taps then drop events quietly and no hardware key watch is
 * started.
 */
#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_center.h"

#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "platform/coregraphics/uinput_stylus.h"
#include "platform/dispatch/main_queue.h"

#include <cstdlib>
#include <thread>

namespace app::event_rendering {
namespace {

namespace cg = platform::coregraphics;
using framework::foundation::QXLogLevel;

// The test hook TESSARON_STYLUS_RECORDING=FILE (include/sorvik/test_hooks.h) records the stylus there.
std::unique_ptr<cg::UinputLayer> QXStylusLayer() {
  const char* recording = std::getenv("TESSARON_STYLUS_RECORDING");
  // An empty variable counts as unset, so recording needs a non-empty file name.
  return recording && *recording ? cg::file_recording_uinput_layer(recording) : cg::system_uinput_layer();
}

}  // namespace

// The program's main queue runs for the step (the run loop, or Qt's event loop in the
// application), so timers and posted tasks keep going while a unit waits. Only a queue that cannot
// be run so (a caller off the main thread) lets the time pass by sleeping.
QXMainQueueStepper QXProgramMainQueueStepper() {
  // The pair belongs together: the first function reads the same real time that the second lets
  // pass, so a wait can measure its progress between steps.
  return {[] { return platform::dispatch::system_dispatch_clock()->now(); },
          [](platform::dispatch::Duration step) {
            if (!platform::dispatch::main_queue()->runFor(step)) std::this_thread::sleep_for(step);
          }};
}

QXMacEventTap::QXMacEventTap(std::shared_ptr<cg::EventPoster> eventSource, framework::foundation::QXLogSink sink)
    : log_(std::move(sink)), eventSource_(std::move(eventSource)) {}

cg::PostedCGEvent QXMacEventTap::__applySignature(cg::PostedCGEvent event) {
  event.fields[cg::cgfield::SystemTabletID] = 1;
  return event;
}

// Common base of the mouse and tablet events: a click count of one, then the signature field that
// each event built here carries.
cg::PostedCGEvent QXMacEventTap::__copyMouseEventWithType(cg::MouseEventKind type, double x, double y,
                                                          cg::MouseButtonNumber button, std::uint64_t flags) {
  cg::PostedCGEvent event{type, x, y, button, flags, {}};
  event.fields[cg::cgfield::ClickState] = 1;
  return __applySignature(std::move(event));
}

// Starts from the mouse event, so click state and signature are already set. The pressure goes
// into both the mouse and the tablet-point field, so a reader of either sees the same value.
cg::PostedCGEvent QXMacEventTap::copyTabletEventWithType(cg::MouseEventKind type, double x, double y,
                                                         cg::MouseButtonNumber button, double pressure,
                                                         std::uint64_t flags) {
  cg::PostedCGEvent event = __copyMouseEventWithType(type, x, y, button, flags);
  event.fields[cg::cgfield::Subtype] = cg::kCGSubtypeTabletPoint;
  event.fields[cg::cgfield::Pressure] = pressure;
  event.fields[cg::cgfield::TabletPointPressure] = pressure;
  return event;
}

void QXMacEventTap::postCGEvent(const cg::PostedCGEvent* event) {
  if (!event) {
    log_.write(QXLogLevel::Error, "event is nil");
    return;
  }
  __postCGEvent(*event);
}

void QXMacEventTap::postScrollEvent(const cg::PostedScroll& scroll) { __post(scroll); }

// Posting failures end here as a log line; callers are not told. Without a poster nothing is
// logged either.
void QXMacEventTap::__post(const cg::PostedEvent& event) {
  if (!eventSource_) return;
  if (const auto posted = eventSource_->post(event); !posted)
    log_.write(QXLogLevel::Error, "Event post failed: " + posted.error().message);
}

QXMacEventCenter::QXMacEventCenter(QXMacEventCenterEnvironment environment) : environment_(std::move(environment)) {}

// The environment is filled by position, the empty braces being the log sink. The factories are
// only stored here; each runs when the center first needs its part.
QXMacEventCenter& QXMacEventCenter::sharedCenter() {
  static QXMacEventCenter center({
      [] {
        auto poster = cg::xtest_event_poster();
        if (!poster) return std::shared_ptr<cg::EventPoster>();
        // Shared because two owners keep it: the stylus and the routing poster that wraps both.
        std::shared_ptr<cg::EventPoster> xtest = std::move(*poster);
        // The stylus's range is the root's, made again whenever RandR reports a change.
        auto stylus = std::make_unique<cg::VirtualStylus>(QXStylusLayer(), xtest, [] { return cg::x11_root_size(); });
        // Has to happen before the stylus is moved into the routing poster below, as does the
        // device check.
        stylus->follow_screen(*cg::system_reconfiguration_events());
        // Its presses come through its own X device: the region's windows take them as ours.
        if (stylus->has_device()) app::selection_manager::QXSetOwnStylusDeviceName(cg::kVirtualStylusName);
        return std::shared_ptr<cg::EventPoster>(std::make_shared<cg::StylusRoutingPoster>(xtest, std::move(stylus)));
      },
      [] {
        auto reader = cg::x11_key_state_reader();
        return reader ? std::shared_ptr<cg::KeyStateReader>(std::move(*reader)) : nullptr;
      },
      QXProgramMainQueueStepper(),
      [] { return runtime_system::TRGlobal::globalSystem().keyboard(); },
      {},
      [](cg::HardwareKeyWatch::Changed changed) -> std::unique_ptr<cg::HardwareKeyWatch> {
        auto watch = cg::x11_hardware_key_watch(platform::dispatch::main_queue(), std::move(changed));
        return watch ? std::move(*watch) : nullptr;
      },
  });
  return center;
}

// The factory runs once even if it yields null, so a failed connection is not tried again and
// later callers get the same null. The tap, the key object and the application taps all take their
// poster from here.
std::shared_ptr<cg::EventPoster> QXMacEventCenter::eventSource() {
  std::call_once(sourceOnce_, [&] { eventSource_ = environment_.eventSource ? environment_.eventSource() : nullptr; });
  return eventSource_;
}

QXMacEventTap& QXMacEventCenter::HIDTap() {
  if (!tap_) tap_ = std::make_unique<QXMacEventTap>(eventSource(), environment_.sink);
  return *tap_;
}

// Made at the first call. Missing factories for the key state or the keyboard pass null on to the
// key object.
QXMacEventKey& QXMacEventCenter::HIDKey() {
  if (key_) return *key_;
  key_ = std::make_unique<QXMacEventKey>(eventSource(), environment_.keyState ? environment_.keyState() : nullptr,
                                         environment_.stepper, environment_.keyboard ? environment_.keyboard() : nullptr,
                                         environment_.sink);
  // Like the HID manager, only with a connection to post through.
  if (key_->hasKeyEventDriver() && environment_.hardwareKeys)
    hardwareKeys_ = environment_.hardwareKeys(
        [key = key_.get()](std::uint16_t usage, bool pressed) { key->hardwareInputValue(7, usage, pressed ? 1 : 0); });
  return *key_;
}

// Each call makes a new tap that the caller owns; only the poster behind it is shared with the HID
// tap.
std::unique_ptr<QXMacApplicationEventTap> QXMacEventCenter::activeAppTap() {
  return std::make_unique<QXMacApplicationEventTap>(eventSource(), environment_.sink);
}

}  // namespace app::event_rendering
