/*
 * Holds a shortcut as a label and groups of keys, where a key is either a text or an integer key
 * code. Reading drops what is neither, and writing keeps the two kinds apart. Display joins the
 * keys in the manner of the bound platform, and convertToV3 turns codes into texts through the
 * current key map. Setters report through didChange, which TRRuntimeMagicGesture overrides to mark
 * itself dirty; assignDerived stores the same fields silently.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_shortcut.h"

#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"
#include "sorvik_utils/unicode_case.h"
#include "sorvik_utils/utf8.h"

namespace app::runtime_system {

using sorvik_utils::json::Value;
namespace ej = entity_json;

namespace {

constexpr const char* kShortcutSource = "libs/RuntimeSystem_v2/Global/Entity/TRRuntimeShortcut";

std::optional<TRShortcutKey> keyOf(const Value& element) {
  if (const auto* text = element.as_string()) return *text;
  if (element.as_object() != nullptr || element.as_array() != nullptr || element.is_null()) return std::nullopt;
  // Booleans are turned away before integerOf, so true cannot pass for a key code.
  if (std::holds_alternative<bool>(element.data())) return std::nullopt;
  return ej::integerOf(element);
}

std::optional<TRShortcutKeys> keysOf(const Value* json) {
  if (json == nullptr || json->as_array() == nullptr) return std::nullopt;
  TRShortcutKeys groups;
  for (const auto& element : *json->as_array()) {
    const auto* group = element.as_array();
    // An element that is no array adds no group, but a group whose keys are all dropped stays as
    // an empty one: [["a", 12, null], 5, []] gives {"a", 12} and {}.
    if (group == nullptr) continue;
    auto& keys = groups.emplace_back();
    for (const auto& key : *group) {
      if (auto made = keyOf(key)) keys.push_back(std::move(*made));
    }
  }
  return groups;
}

// Integers stay numbers in JSON, so after reading back needsConversionToV3 still recognises them.
Value keyJSON(const TRShortcutKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) return *text;
  return std::get<std::int64_t>(key);
}

// Exactly one Unicode scalar.
bool isSingleCharacter(std::string_view text) {
  if (text.empty() || !sorvik_utils::utf8::is_valid(text)) return false;
  std::size_t scalars = 0;
  // Counts the bytes that are not continuation bytes, which is right only for valid UTF-8, hence
  // the check above. "é" as C3 A9 counts one; a letter followed by a combining accent counts two.
  for (const char c : text) scalars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return scalars == 1;
}

std::string keyText(const TRShortcutKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) return *text;
  return std::to_string(std::get<std::int64_t>(key));
}

}  // namespace

TRRuntimeShortcut::TRRuntimeShortcut(std::optional<std::string> label, std::optional<TRShortcutKeys> keys)
    : label_(std::move(label)), keys_(std::move(keys)) {}

TRRuntimeShortcut::TRRuntimeShortcut(const Value& json)
    : label_(ej::readText(json, "label")), keys_(keysOf(ej::member(json, "keys"))) {}

// Kept apart from coreJSONObject so that TRRuntimeMagicGesture can add its own members to the same
// object.
void TRRuntimeShortcut::writeShortcutMembers(sorvik_utils::json::Object& out) const {
  out["label"] = ej::textOrEmpty(label_);
  out["keys"] = ej::writeList(keys_, [](const TRShortcutKeyGroup& group) { return ej::writeList(group, keyJSON); });
}

Value TRRuntimeShortcut::coreJSONObject() const {
  sorvik_utils::json::Object out;
  writeShortcutMembers(out);
  return out;
}

void TRRuntimeShortcut::setLabel(std::optional<std::string> label) {
  label_ = std::move(label);
  didChange();
}

void TRRuntimeShortcut::setKeys(std::optional<TRShortcutKeys> keys) {
  keys_ = std::move(keys);
  didChange();
}

// Skips didChange so that a subclass can refresh derived values, also while it is being
// constructed, without counting as an edit.
void TRRuntimeShortcut::assignDerived(std::optional<std::string> label, std::optional<TRShortcutKeys> keys) {
  label_ = std::move(label);
  keys_ = std::move(keys);
}

std::string TRRuntimeShortcut::localizedLabel() const {
  const std::string text = label_.value_or(std::string());
  // Only a label with the prefix is a localisation key; other text is returned as it stands.
  if (!text.starts_with(kTRShortcutL10nPrefix)) return text;
  return app::libs::l10n::QXLocalizedStringWithSource(text, "", kShortcutSource, __LINE__);
}

std::string TRRuntimeShortcut::displayStringForKeys(const std::optional<TRShortcutKeys>& keys) {
  std::string out;
  if (!keys) return out;
  const bool windows = TREntityEnvironmentCurrent()->workspacePlatform() == kTRWorkspacePlatformWindows;
  bool firstGroup = true;
  for (const auto& group : *keys) {
    if (!firstGroup) out += ' ';
    firstGroup = false;
    bool firstKey = true;
    for (const auto& key : group) {
      if (!firstKey && windows) out += '+';
      firstKey = false;
      const std::string text = keyText(key);
      // Only single characters are put in upper case, so key names keep their spelling. Groups
      // {"ctrl", "c"} and {"v"} give "ctrl+C V" on Windows and "ctrlC V" elsewhere.
      out += isSingleCharacter(text) ? sorvik_utils::unicode_case::to_uppercase(text) : text;
    }
  }
  return out;
}

// Just the ASCII letters a to z; "A" and "é" are not included.
bool TRRuntimeShortcut::isLetterKey(std::string_view key) { return key.size() == 1 && key[0] >= 'a' && key[0] <= 'z'; }

std::shared_ptr<TRRuntimeShortcut> TRRuntimeShortcut::shortcutWithIdentifier(std::string_view, std::string label,
                                                                             TRShortcutKeys keys) {
  return std::make_shared<TRRuntimeShortcut>(std::move(label), std::move(keys));
}

std::shared_ptr<TRRuntimeShortcut> TRRuntimeShortcut::separatorShortcut() {
  return std::make_shared<TRRuntimeShortcut>(std::string(kTRSeparatorShortcutLabel), std::nullopt);
}

// The label alone decides; keys are not looked at.
bool TRRuntimeShortcut::isSeparatorShortcut(const TRRuntimeShortcut& shortcut) {
  return shortcut.label_ == kTRSeparatorShortcutLabel;
}

// A single integer key in any group is enough.
bool TRRuntimeShortcut::needsConversionToV3() const {
  if (!keys_) return false;
  for (const auto& group : *keys_) {
    for (const auto& key : group) {
      if (std::holds_alternative<std::int64_t>(key)) return true;
    }
  }
  return false;
}

// Check needsConversionToV3 first: text keys are looked up as codes too, and one without an entry,
// such as "A", turns into an empty text.
void TRRuntimeShortcut::convertToV3() {
  if (!keys_) return;
  const auto keymap = TREntityEnvironmentCurrent()->currentKeymap();
  const TRKeyMapping none;
  // A reference into the key map, not a copy, so keymap and none have to live until the loop ends.
  // Without a key map every key becomes empty.
  const TRKeyMapping& normal = keymap && keymap->normalMapping() ? *keymap->normalMapping() : none;
  TRShortcutKeys converted;
  for (const auto& group : *keys_) {
    auto& keys = converted.emplace_back();
    for (const auto& key : group) {
      const auto found = normal.find(keyText(key));
      // An unknown code still takes its place, so groups and keys keep their number and order.
      // With "8" mapped to "c", key code 8 becomes "C".
      keys.emplace_back(found == normal.end() ? std::string() : sorvik_utils::unicode_case::to_uppercase(found->second));
    }
  }
  // The new groups are built aside because the loop reads keys_; didChange then runs once for the
  // whole conversion.
  setKeys(std::move(converted));
}

// Virtual, so that copying a gesture through a base pointer still yields a gesture.
std::shared_ptr<TRRuntimeShortcut> TRRuntimeShortcut::copy() const {
  return std::make_shared<TRRuntimeShortcut>(label_, keys_);
}

}  // namespace app::runtime_system
