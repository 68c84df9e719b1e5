/*
 * Turns a gesture binding into a JSON dictionary and back, and derives a keyboard shortcut from
 * its key. The key is held as display text and is looked up in the key map when a shortcut is
 * asked for, not when it is set or loaded. Loading writes each field as its reader runs, so a form
 * that is rejected can still have changed some of them. Failures are logged through the current
 * entity environment.
 */
#include "app/libs/Preferences/qx_gesture_preference.h"

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"

namespace app::preferences {

namespace {

namespace entity_json = runtime_system::entity_json;
using framework::foundation::QXLogLevel;
using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

// Returns false in every case, so that a reader can log and fail in a single return statement.
bool failed(const std::string& message) {
  runtime_system::TREntityEnvironmentCurrent()->log().write(QXLogLevel::Error, message);
  return false;
}

}  // namespace

std::shared_ptr<QXGesturePreference> QXGesturePreference::gesturePreferenceWithDisplayName(
    std::string displayName, std::uint64_t drawType, std::optional<std::string> key, std::uint32_t modifierFlags) {
  auto preference = std::make_shared<QXGesturePreference>();
  preference->displayName_ = std::move(displayName);
  preference->drawType_ = drawType;
  preference->key_ = std::move(key);
  preference->modifierFlags_ = modifierFlags;
  return preference;
}

std::shared_ptr<QXKeyboardShortcut> QXGesturePreference::keyboardShortcut() const {
  if (!key_) return nullptr;
  const std::uint16_t code = runtime_system::TRKeyboard::keyCodeForDisplayString(*key_);
  // Text unknown to the key map must stop here, or the "no key" code would end up in a combo as if
  // it were a real key.
  if (code == runtime_system::kTRNoKeyCode) return nullptr;
  return std::make_shared<QXKeyboardShortcut>(QXKeyCombo{modifierFlags_, code});
}

Value QXGesturePreference::plist() const {
  Object form{{"v", Value(std::uint64_t{1})},
              {"displayName", Value(displayName_)},
              {"drawType", Value(drawType_)},
              {"modifierFlags", Value(static_cast<std::uint64_t>(modifierFlags_))}};
  if (key_) form.emplace("key", Value(*key_));
  return form;
}

bool QXGesturePreference::loadPlist(const Value* plist) {
  if (plist == nullptr || plist->as_object() == nullptr) return failed("plist is nil");
  const Value& form = *plist;
  const auto readVersion = [&] {
    const Value* version = entity_json::member(form, "v");
    if (version == nullptr) return failed("version is nil");
    // A version that is not an integer counts as 0 and is accepted. The cast to unsigned makes a
    // negative one huge, so -1 is rejected by the test for 2 and above.
    const auto number = static_cast<std::uint64_t>(entity_json::integerOf(*version).value_or(0));
    if (number >= 2) return failed(fmt::format("Unknown plist version: {}", number));
    return true;
  };
  const auto readDisplayName = [&] {
    if (entity_json::member(form, "displayName") == nullptr) return failed("displayName is nil");
    // The entry has to exist, but one that yields no text gives an empty name, not a failure.
    displayName_ = entity_json::readText(form, "displayName").value_or("");
    return true;
  };
  const auto readDrawType = [&] {
    if (entity_json::member(form, "drawType") == nullptr) return failed("drawType is nil");
    drawType_ = static_cast<std::uint64_t>(entity_json::readI64(form, "drawType"));
    return true;
  };
  const auto readKey = [&] {
    // The key is optional, so this reader cannot fail; when no text is read, the assignment clears
    // a key set earlier.
    key_ = entity_json::readText(form, "key");
    return true;
  };
  const auto readModifierFlags = [&] {
    if (entity_json::member(form, "modifierFlags") == nullptr) return failed("modifierFlags is nil");
    modifierFlags_ = entity_json::readU32(form, "modifierFlags");
    return true;
  };
  // Each reader runs even after an earlier one failed.
  bool loaded = readVersion();
  // The call stands to the left of && on purpose: with the operands swapped, a false `loaded`
  // would skip the reader. With "v" at 3 and a good "displayName", the name is taken over and the
  // result is still false.
  loaded = readDisplayName() && loaded;
  loaded = readDrawType() && loaded;
  loaded = readKey() && loaded;
  loaded = readModifierFlags() && loaded;
  return loaded;
}

}  // namespace app::preferences
