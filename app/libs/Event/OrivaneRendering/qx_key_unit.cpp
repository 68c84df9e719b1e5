/*
 * Replays key records as key and modifier posts through one key object, which is the shared
 * center's unless the caller gives one. A plain key record ends in either a single key post or a
 * run of modifier posts, never both. A combination presses its modifiers, taps the key and lets
 * the modifiers go, pausing after each post.
 */
#include "app/libs/Event/OrivaneRendering/qx_key_unit.h"

#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_center.h"
#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Keyboard/Common/qx_key_code.h"

namespace app::event_rendering {

namespace {

using namespace keyboard;

constexpr std::uint32_t kKeyOrder[] = {kQXOptionFlag, kQXCommandFlag, kQXControlFlag, kQXShiftFlag, kQXCapsLockFlag};
constexpr std::uint32_t kComboOrder[] = {kQXCommandFlag, kQXOptionFlag, kQXShiftFlag, kQXControlFlag, kQXCapsLockFlag};

}  // namespace

QXKeyUnit::QXKeyUnit(QXMacEventKey* key, framework::foundation::QXLogSink sink)
    : QXOrivaneEventRenderUnit(nullptr, {}, std::move(sink)), key_(key) {
  if (key_ == nullptr) {
    key_ = &QXMacEventCenter::sharedCenter().HIDKey();
    // Only the shared key object brings the program's stepper with it; a caller that passes its
    // own key sets the stepper itself.
    setStepper(QXProgramMainQueueStepper());
  }
}

void QXKeyUnit::renderEvent(const std::uint8_t* record) {
  const auto keyCode = QXEventUInt16(record, 12);
  const auto keyState = QXEventUInt32(record, 16);
  auto flags = convertEventModifierKeys(record);
  // A key code that is itself a modifier wins over the flags field, which is read only when the
  // code maps to none.
  if (flags == 0) flags = QXEventUInt32(record, 8);
  if (flags == 0) {
    if (keyCode != QXInvalidKeyCode) key().postKeyCode(keyCode, keyState);
    return;
  }
  // Only the down state presses; any other state releases the modifiers.
  const bool down = keyState == kQXKeyStateDown;
  for (const auto flag : kKeyOrder) {
    if ((flags & flag) == 0) continue;
    key().postModifierKey(flag, down);
    sleepBetweenEventPost();
  }
}

void QXKeyComboUnit::renderEvent(const std::uint8_t* record) {
  const auto flags = QXEventUInt32(record, 8);
  const auto keyCode = QXEventUInt16(record, 12);
  for (const auto flag : kComboOrder) {
    // With command and shift set the posts are command down, shift down, key down, key up, command
    // up, shift up. Release follows the same order as the press.
    if ((flags & flag) == 0) continue;
    key().postModifierKey(flag, true);
    sleepBetweenEventPost();
  }
  key().postKeyCode(keyCode, kQXKeyStateDown);
  sleepBetweenEventPost();
  key().postKeyCode(keyCode, kQXKeyStateUp);
  sleepBetweenEventPost();
  for (const auto flag : kComboOrder) {
    if ((flags & flag) == 0) continue;
    // Caps lock toggles on each press and ignores releases: a second press puts it back.
    key().postModifierKey(flag, flag == kQXCapsLockFlag);
    sleepBetweenEventPost();
  }
}

}  // namespace app::event_rendering
