/*
 * Derives a gesture's label and keys from its action and modifier flags and keeps them in the
 * fields inherited from TRRuntimeShortcut. The constructors and the setters of those two values go
 * through updateShortcut, which asks for the modifier names first and then builds both the keys
 * and the title from them. Storing the derived values does not mark the gesture as changed; the
 * setters do that themselves through didChange. The colour members take no part in the derivation.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_magic_gesture.h"

#include <array>

#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"

namespace app::runtime_system {

using sorvik_utils::json::Value;
namespace ej = entity_json;

namespace {

constexpr const char* kGestureSource = "libs/RuntimeSystem_v2/Global/Entity/TRRuntimeMagicGesture";

// By action; the first key's misspelling is the table's own.
constexpr std::array<std::string_view, 6> kActionTitleKeys{
    "sidebar/magicGesture/diabledTitle",     "sidebar/magicGesture/eraserTitle",
    "sidebar/magicGesture/hoverTitle",       "sidebar/magicGesture/rightMouseTitle",
    "sidebar/magicGesture/middleMouseTitle", "sidebar/magicGesture/modKeyTitle",
};

// The caller passes its own __LINE__, so the line belongs to the call and not to this helper.
std::string localized(std::string_view key, int line) {
  return app::libs::l10n::QXLocalizedStringWithSource(key, "", kGestureSource, line);
}

}  // namespace

TRRuntimeMagicGesture::TRRuntimeMagicGesture() { updateShortcut(); }

TRRuntimeMagicGesture::TRRuntimeMagicGesture(std::uint32_t action, std::uint32_t modifierKey)
    : action_(action), modifierKey_(modifierKey) {
  updateShortcut();
}

TRRuntimeMagicGesture::TRRuntimeMagicGesture(const Value& json)
    : TRRuntimeShortcut(json),
      action_(ej::readU32(json, "action")),
      modifierKey_(ej::readU32(json, "modifier_key")),
      colorEnabled_(ej::readBool(json, "color_enabled")),
      color_(ej::readText(json, "color")) {
  // The base class has already read "label" and "keys"; this replaces them, so a stored label in
  // another language or for another platform does not survive reading.
  updateShortcut();
}

Value TRRuntimeMagicGesture::coreJSONObject() const {
  sorvik_utils::json::Object out;
  writeShortcutMembers(out);
  out["action"] = std::uint64_t{action_};
  out["modifier_key"] = std::uint64_t{modifierKey_};
  // The member is left out without a colour, so that none reads back as none.
  if (color_) out["color"] = *color_;
  out["color_enabled"] = colorEnabled_;
  return out;
}

void TRRuntimeMagicGesture::setAction(std::uint32_t action) {
  action_ = action;
  // Derive before didChange, so that whatever didChange triggers sees a label and keys that match
  // the new action.
  updateShortcut();
  didChange();
}

void TRRuntimeMagicGesture::setModifierKey(std::uint32_t modifierKey) {
  modifierKey_ = modifierKey;
  updateShortcut();
  didChange();
}

void TRRuntimeMagicGesture::setColorEnabled(bool enabled) {
  colorEnabled_ = enabled;
  didChange();
}

void TRRuntimeMagicGesture::setColor(std::optional<std::string> color) {
  color_ = std::move(color);
  didChange();
}

bool TRRuntimeMagicGesture::shouldDisplayLinePreview() const {
  return action_ != static_cast<std::uint32_t>(TRMagicGestureAction::Hover) && colorEnabled_;
}

// For any action but ModifierKeys the keys become none, but modifierKey_ stays, so switching back
// to that action brings the same keys again.
void TRRuntimeMagicGesture::updateShortcut() {
  std::optional<std::vector<std::string>> names;
  std::optional<TRShortcutKeys> keys;
  if (action_ == static_cast<std::uint32_t>(TRMagicGestureAction::ModifierKeys)) {
    names = modifierNamesForModifierKey(modifierKey_);
    // All names form one group, as keys held together. Flags 0xA on the Mac give one group of "⌘"
    // and "⇧" and a title ending in " (⌘,⇧)".
    if (names) keys = TRShortcutKeys{TRShortcutKeyGroup(names->begin(), names->end())};
  }
  // assignDerived leaves out didChange, which keeps a newly built gesture clean.
  assignDerived(displayNameForAction(action_, names), std::move(keys));
}

std::optional<std::string> TRRuntimeMagicGesture::displayNameForAction(
    std::uint32_t action, const std::optional<std::vector<std::string>>& names) {
  // The action may come straight from JSON, so this check guards the table index; such a gesture
  // has no label.
  if (action >= kActionTitleKeys.size()) return std::nullopt;
  std::string title = localized(kActionTitleKeys[action], __LINE__);
  if (action == static_cast<std::uint32_t>(TRMagicGestureAction::ModifierKeys) && names && !names->empty()) {
    title += " (";
    for (std::size_t i = 0; i < names->size(); ++i) {
      if (i > 0) title += ',';
      title += (*names)[i];
    }
    title += ')';
  }
  return title;
}

std::optional<std::vector<std::string>> TRRuntimeMagicGesture::modifierNamesForModifierKey(std::uint32_t modifierKey) {
  const std::uint32_t platform = TREntityEnvironmentCurrent()->workspacePlatform();
  std::vector<std::string> names;
  // On a platform that is neither Mac nor Windows the two OS flags add no name, while shift and
  // control still do.
  if ((modifierKey & kTRModifierKeyOS1) != 0) {
    if (platform == kTRWorkspacePlatformMac) names.emplace_back("\u2318");
    else if (platform == kTRWorkspacePlatformWindows) names.push_back(localized("sidebar/magicGesture/config/alt", __LINE__));
  }
  if ((modifierKey & kTRModifierKeyOS2) != 0) {
    if (platform == kTRWorkspacePlatformMac) names.emplace_back("\u2325");
    else if (platform == kTRWorkspacePlatformWindows) names.push_back(localized("sidebar/magicGesture/config/win", __LINE__));
  }
  if ((modifierKey & kTRModifierKeyShift) != 0) names.emplace_back("\u21E7");
  if ((modifierKey & kTRModifierKeyControl) != 0) names.emplace_back("\u2303");
  if (names.empty()) return std::nullopt;
  return names;
}

std::shared_ptr<TRRuntimeShortcut> TRRuntimeMagicGesture::copy() const { return copyGesture(); }

std::shared_ptr<TRRuntimeMagicGesture> TRRuntimeMagicGesture::copyGesture() const {
  // The constructor derives the label and keys anew for the platform bound now. The colour fields
  // are set directly because the setters would mark the copy dirty.
  auto out = std::make_shared<TRRuntimeMagicGesture>(action_, modifierKey_);
  out->colorEnabled_ = colorEnabled_;
  out->color_ = color_;
  return out;
}

}  // namespace app::runtime_system
