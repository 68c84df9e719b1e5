/*
 * Translates a button record into a type 45 record: the button number picks a preference key, and
 * the shortcut stored there supplies modifiers and key code. Without a service or shortcut the
 * press is logged and dropped; without a key-combination unit it ends silently.
 */
#include "app/libs/Event/OrivaneRendering/qx_sidebar_button_unit.h"

#include <cstring>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

namespace app::event_rendering {

using framework::foundation::QXLogLevel;

void QXSidebarButtonUnit::renderEvent(const std::uint8_t* record) {
  const auto key = "serverButton" + std::to_string(QXEventByte(record, 8)) + "Shortcut";
  const auto shortcut =
      preferencesService_ ? preferencesService_->plistableObjectForKey<preferences::QXKeyboardShortcut>(key) : nullptr;
  if (!shortcut) {
    if (auto line = missingShortcutLimit_.admitted([&] { return "userKeyCombo for event:" + QXStringFromEvent(record) + " is nil"; })) {
      log_.write(QXLogLevel::Error, *line);
    }
    return;
  }
  QXEventStruct combo{};
  // Carries over the sequence number, so the combination's log lines can be matched to the press.
  std::memcpy(combo.data(), record, 4);
  combo[4] = 45;
  const auto* keys = shortcut->keyComboStruct();
  // Lowest byte first: flags 0x120000 become 00 00 12 00.
  for (int i = 0; i < 4; ++i) combo[8 + i] = static_cast<std::uint8_t>(keys->modifierFlags >> (8 * i));
  combo[12] = static_cast<std::uint8_t>(keys->keyCode);
  combo[13] = static_cast<std::uint8_t>(keys->keyCode >> 8);
  if (keyComboRenderUnit_) keyComboRenderUnit_->renderEvent(combo.data());
}

}  // namespace app::event_rendering
