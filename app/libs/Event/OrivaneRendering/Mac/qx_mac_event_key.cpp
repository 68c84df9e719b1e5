/*
 * Posts modifier and key changes as HID events, then lets the main queue run until the key state
 * reader agrees or the wait limit passes. A modifier post changes the software set first and sends
 * the whole set; a key post stamps that same set, so a modifier has to be posted before the keys
 * it should affect. A refused post is logged and not reported to the caller. The hardware set is
 * fed by raw key values alone and never enters these posts.
 */
#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_key.h"

#include <fmt/format.h>

#include "app/libs/Keyboard/Common/qx_key_code.h"
#include "platform/coregraphics/hid_keys.h"
#include "sorvik_utils/log.h"

namespace app::event_rendering {
namespace {

namespace cg = platform::coregraphics;
using framework::foundation::QXLogLevel;
using keyboard::kQXCapsLockFlag;
using keyboard::kQXCommandFlag;
using keyboard::kQXControlFlag;
using keyboard::kQXOptionFlag;
using keyboard::kQXShiftFlag;

// The general failure code of the HID system's posting call, for a post the window system refused.
constexpr unsigned kIOReturnError = 0xE00002BC;

}  // namespace

// The log writer is built from the member sink, since the parameter has been moved from by then;
// this relies on sink_ being declared before log_.
QXMacEventKey::QXMacEventKey(std::shared_ptr<cg::EventPoster> keyEventDriver, std::shared_ptr<cg::KeyStateReader> keyState,
                             QXMainQueueStepper stepper, std::shared_ptr<runtime_system::TRKeyboardSystem> keyboard,
                             framework::foundation::QXLogSink sink)
    : keyEventDriver_(std::move(keyEventDriver)),
      keyState_(std::move(keyState)),
      stepper_(std::move(stepper)),
      keyboard_(std::move(keyboard)),
      sink_(std::move(sink)),
      log_(sink_) {}

void QXMacEventKey::postModifierKey(std::uint32_t flag, bool keyDown) { __postModifierKey(flag, keyDown, true); }

// The wait loop calls this again with wait false, so a re-post does not start a second wait inside
// the first.
void QXMacEventKey::__postModifierKey(std::uint32_t flag, bool keyDown, bool wait) {
  if (!keyEventDriver_) return;
  bool down = keyDown;
  // Caps lock flips on a press and ignores releases: with the set at 0 a press turns it on, and
  // the next press turns it off.
  if (flag == kQXCapsLockFlag) {
    if (!keyDown) return;
    down = (activeSoftwareModifierKeys_ & kQXCapsLockFlag) == 0;
  }
  // Changed before the post so that the event carries the new set, and kept even if the post is
  // refused.
  activeSoftwareModifierKeys_ = down ? (activeSoftwareModifierKeys_ | flag) : (activeSoftwareModifierKeys_ & ~flag);
  post({cg::HIDEventType::FlagsChanged, 0, 0, false, activeSoftwareModifierKeys_, cg::kHIDPostSetGlobalFlags});
  if (wait) __waitForModifierKey(flag, keyDown);
  if (flag == kQXCapsLockFlag && keyboard_) keyboard_->setCapsLockActive(down);
}

void QXMacEventKey::__waitForModifierKey(std::uint32_t flag, bool keyDown) {
  if (flag == kQXCapsLockFlag || __isModifierPressed(flag) == keyDown) return;
  // Unbounded, a refused post would re-post every millisecond for ever.
  const bool shown = waitUntil([&] { return __isModifierPressed(flag) == keyDown; },
                               [&] { __postModifierKey(flag, keyDown, false); });
  if (!shown)
    log_.write(QXLogLevel::Warn, fmt::format("Modifier 0x{:x} did not show as {} within 80 ms", flag,
                                             keyDown ? "pressed" : "released"));
}

bool QXMacEventKey::__isModifierPressed(std::uint32_t flag) const {
  // Only a lone Shift, Control, Option or Command flag is tested as itself; every other value
  // reads the caps lock bit.
  const std::uint32_t bit =
      (flag == kQXShiftFlag || flag == kQXControlFlag || flag == kQXOptionFlag || flag == kQXCommandFlag)
          ? flag
          : kQXCapsLockFlag;
  return keyState_ && (keyState_->modifier_flags() & bit) != 0;
}

void QXMacEventKey::postKeyCode(std::uint16_t keyCode, std::uint32_t keyState) {
  if (!keyEventDriver_) return;
  const auto usage = keyboard::QXHIDUsageFromMacKeyCode(keyCode, sink_);
  // A key the window system has no key for (function, 63): nothing to post, nothing to wait for.
  if (!cg::linux_key_from_hid_usage(usage)) return;
  post({keyState == kQXKeyStateUp ? cg::HIDEventType::KeyUp : cg::HIDEventType::KeyDown, keyCode, usage,
        keyState == kQXKeyStateRepeat,
        activeSoftwareModifierKeys_, cg::kHIDPostAsHIDManagerEvent});
  __waitForKeyCode(keyCode, keyState < kQXKeyStateUp);
}

// A key is posted once and only watched here, because a second post would be another key event; a
// modifier post repeats the same set. Running out of time is silent.
void QXMacEventKey::__waitForKeyCode(std::uint16_t keyCode, bool down) {
  if (__isKeyCodePressed(keyCode) == down) return;
  waitUntil([&] { return __isKeyCodePressed(keyCode) == down; }, [] {});
}

bool QXMacEventKey::__isKeyCodePressed(std::uint16_t keyCode) const {
  return keyState_ && keyState_->key_pressed(keyboard::QXHIDUsageFromMacKeyCode(keyCode, sink_));
}

// The first test of done comes after one step, so callers check the state beforehand. With 1 ms
// steps and a state that never shows, eachStep runs 80 times.
bool QXMacEventKey::waitUntil(const std::function<bool()>& done, const std::function<void()>& eachStep) {
  const auto deadline = stepper_.now() + kQXKeyWaitLimit;
  while (stepper_.now() < deadline) {
    stepper_.runFor(kQXKeyWaitStep);
    eachStep();
    if (done()) return true;
  }
  return false;
}

void QXMacEventKey::post(const cg::PostedHIDEvent& event) {
  const auto posted = keyEventDriver_->post(event);
  if (posted) return;
  // A tablet's key records carry any usage, and one without a key fails here each time.
  static sorvik_utils::log::RateLimit refused;
  // The limiter is static, so all key objects share it; an empty result writes no line.
  if (auto text = refused.admitted(
          [&] { return fmt::format("IOHIDPostEvent returned 0x{:x} ({})", kIOReturnError, posted.error().message); })) {
    log_.write(QXLogLevel::Error, *text);
  }
}

void QXMacEventKey::hardwareInputValue(std::uint32_t usagePage, std::uint32_t usage, std::int64_t value) {
  // The range check keeps the index below valid: usage 229 gives 5 % 4 = 1, Shift, and 231 gives 7
  // % 4 = 3, Command.
  if (usagePage != 7 || usage < 224 || usage > 231) return;
  static constexpr std::uint32_t kFlags[] = {kQXControlFlag, kQXShiftFlag, kQXOptionFlag, kQXCommandFlag};
  __updateActiveHardwareFlagsWithModifierKey(kFlags[(usage - 224) % 4], value != 0);
}

void QXMacEventKey::__updateActiveHardwareFlagsWithModifierKey(std::uint32_t flag, bool pressed) {
  activeHardwareModifierKeys_ = pressed ? (activeHardwareModifierKeys_ | flag) : (activeHardwareModifierKeys_ & ~flag);
}

}  // namespace app::event_rendering
