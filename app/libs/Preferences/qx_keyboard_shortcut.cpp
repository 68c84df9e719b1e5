/*
 * Writes a key combination as a JSON dictionary, reads it back and renders it as a label. Key
 * codes and key texts are translated by TRKeyboard, and either direction can come up empty, which
 * the callers see as an empty optional. Loading checks the whole form before it touches the combo.
 */
#include "app/libs/Preferences/qx_keyboard_shortcut.h"

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"
#include "sorvik_utils/unicode_case.h"

namespace app::preferences {

namespace {

namespace entity_json = runtime_system::entity_json;
using framework::foundation::QXLogLevel;
using runtime_system::TRKeyboard;
using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

void log_error(const std::string& message) {
  runtime_system::TREntityEnvironmentCurrent()->log().write(QXLogLevel::Error, message);
}

}  // namespace

std::string modifier_glyphs(std::uint32_t flags) {
  // The order of the table is the order of the glyphs, whatever the bit values. Flags 0x120000
  // hold Command (0x100000) and Shift (0x20000) and give "⌘⇧"; bits not listed here add nothing.
  static constexpr std::pair<std::uint32_t, const char*> kGlyphs[] = {
      {kQXCommandKeyMask, "\u2318"}, {kQXOptionKeyMask, "\u2325"}, {kQXControlKeyMask, "\u2303"}, {kQXShiftKeyMask, "\u21E7"}};
  std::string glyphs;
  for (const auto& [bit, glyph] : kGlyphs) {
    if ((flags & bit) != 0) glyphs += glyph;
  }
  return glyphs;
}

std::optional<Value> QXKeyboardShortcut::plistWithKey(std::string_view key, std::uint32_t flags) {
  const std::uint16_t code = TRKeyboard::keyCodeForDisplayString(key);
  if (code == runtime_system::kTRNoKeyCode) return std::nullopt;
  // Goes through a temporary shortcut so that the layout of the form is defined in plist() alone.
  return QXKeyboardShortcut(QXKeyCombo{flags, code}).plist();
}

std::optional<std::string> QXKeyboardShortcut::localizedDisplayString() const {
  const auto key = TRKeyboard::displayStringForKeyCode(combo_.keyCode);
  if (!key) return std::nullopt;
  // A key whose text is "a", held with Command, reads "⌘A".
  return fmt::format("{}{}", modifier_glyphs(combo_.modifierFlags), sorvik_utils::unicode_case::to_uppercase(*key));
}

Value QXKeyboardShortcut::plist() const {
  return Object{{"v", Value(1)},
                {"keyCode", Value(static_cast<std::uint64_t>(combo_.keyCode))},
                {"flags", Value(static_cast<std::uint64_t>(combo_.modifierFlags))}};
}

bool QXKeyboardShortcut::loadPlist(const Value* plist) {
  if (plist == nullptr || plist->as_object() == nullptr) {
    log_error("plist is nil");
    return false;
  }
  const Value* version = entity_json::member(*plist, "v");
  if (version == nullptr) {
    log_error("version is nil");
    return false;
  }
  // Without an integer the version counts as 0 and passes. The number stays signed here, so a
  // negative version passes too.
  const std::int64_t number = entity_json::integerOf(*version).value_or(0);
  if (number >= 2) {
    log_error(fmt::format("Unknown plistVersion: {}", number));
    return false;
  }
  if (entity_json::member(*plist, "keyCode") == nullptr) {
    log_error("keyCode is nil");
    return false;
  }
  // Both entries are checked before either is read; otherwise a form lacking "flags" would leave
  // the new key code paired with the old flags.
  if (entity_json::member(*plist, "flags") == nullptr) {
    log_error("flags is nil");
    return false;
  }
  combo_.keyCode = entity_json::readU16(*plist, "keyCode");
  combo_.modifierFlags = entity_json::readU32(*plist, "flags");
  return true;
}

}  // namespace app::preferences
