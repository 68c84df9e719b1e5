/*
 * Reads, writes, copies and upgrades per-application profiles. The JSON constructor fills a
 * profile's slots, coreJSONObject() writes them back under the same names, and
 * TRAppProfilesDictionary does both for a map of profiles. Each slot is loaded or replaced on its
 * own, so writing, copying or converting a profile while another thread sets members can mix older
 * and newer values. An object taken from a slot stays alive after the slot is replaced, but the
 * slot's lock does not cover changes made inside that object.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app_profile.h"

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"

namespace app::runtime_system {

using app::orivane::BridgeJson;
using app::orivane::BridgePencilGestureAction;
using framework::foundation::QXLogLevel;
using platform::foundation::QXError;
using sorvik_utils::json::Value;
namespace ej = entity_json;

namespace {

// The position is the TRMagicGestureSlot value, so the order must follow the enum: index 1 is both
// "two_finger_magic_gesture" and TwoFinger. Reading and writing both index by it.
constexpr std::array<std::string_view, 3> kGestureKeys{"one_finger_magic_gesture", "two_finger_magic_gesture",
                                                       "three_finger_magic_gesture"};

std::string describe(const QXError& error) {
  return fmt::format("Error Domain={} Code={} \"{}\"", error.domain, error.code, error.description);
}

void logError(const std::string& message) { TREntityEnvironmentCurrent()->log().write(QXLogLevel::Error, message); }

TRRuntimeAppProfile::ShortcutList shortcutList(const Value& json, std::string_view key) {
  return ej::readList(ej::member(json, key), ej::objectEntity<TRRuntimeShortcut>);
}

Value shortcutListJSON(const TRRuntimeAppProfile::ShortcutList& list) {
  return ej::writeList(list, [](const TRRuntimeAppProfile::ShortcutPtr& s) { return s->coreJSONObject(); });
}

// A tap shortcut is always there: missing or null reads one without label and keys.
TRRuntimeAppProfile::ShortcutPtr tapShortcut(const Value& json, std::string_view key) {
  auto shortcut = ej::memberEntity<TRRuntimeShortcut>(json, key);
  // Builds a new object on each call, so profiles read without this shortcut don't end up sharing
  // one.
  return shortcut ? shortcut : std::make_shared<TRRuntimeShortcut>();
}

Value nullableJSON(const std::shared_ptr<TRRuntimeShortcut>& entity) {
  return entity ? entity->coreJSONObject() : Value();
}

template <typename T>
std::shared_ptr<T> copyOf(const std::shared_ptr<T>& entity) {
  // The cast allows for a copy() that returns a pointer to a base class. It is not checked at run
  // time, so copy() must really produce a T.
  return entity ? std::static_pointer_cast<T>(entity->copy()) : nullptr;
}

// A missing list and null entries need no conversion, and the search stops at the first shortcut
// that does.
bool anyNeedsConversion(const TRRuntimeAppProfile::ShortcutList& list) {
  if (!list) return false;
  for (const auto& shortcut : *list) {
    if (shortcut && shortcut->needsConversionToV3()) return true;
  }
  return false;
}

// Works through the shared pointers, so the stored shortcuts themselves change and the list need
// not be put back into its slot. Other holders of the same shortcuts see the change too.
void convertAll(const TRRuntimeAppProfile::ShortcutList& list) {
  if (!list) return;
  for (const auto& shortcut : *list) {
    if (shortcut) shortcut->convertToV3();
  }
}

}  // namespace

TRRuntimeModKeysVisibility::TRRuntimeModKeysVisibility(const Value& json)
    : shift(ej::readBool(json, "shift")),
      control(ej::readBool(json, "control")),
      os1(ej::readBool(json, "os_1")),
      os2(ej::readBool(json, "os_2")) {}

// The default constructor leaves all four flags false, so a caller that wants the keys shown has
// to start here.
std::shared_ptr<TRRuntimeModKeysVisibility> TRRuntimeModKeysVisibility::initWithDefaultVisibility() {
  auto out = std::make_shared<TRRuntimeModKeysVisibility>();
  out->shift = out->control = out->os1 = out->os2 = true;
  return out;
}

Value TRRuntimeModKeysVisibility::coreJSONObject() const {
  return ej::Object{{"shift", shift}, {"control", control}, {"os_1", os1}, {"os_2", os2}};
}

std::string TRRuntimeModKeysVisibility::description() const {
  // The d format prints each flag as 1 or 0 instead of true or false.
  return fmt::format("shift: {:d}, control: {:d}, os1: {:d}, os2: {:d}", shift, control, os1, os2);
}

// The pencil shortcuts, the squeeze action and the gestures start out null, so readers of those
// slots must check.
TRRuntimeAppProfile::TRRuntimeAppProfile()
    : modifiersQuickKeysState(std::make_shared<TRRuntimeModKeysVisibility>()),
      twoFingerTapShortcut(std::make_shared<TRRuntimeShortcut>()),
      threeFingerTapShortcut(std::make_shared<TRRuntimeShortcut>()) {}

// The visibility and both tap shortcuts get an object even when their members are missing, as in
// the default constructor. The pencil shortcuts and gestures may be left null, meaning none is
// set.
TRRuntimeAppProfile::TRRuntimeAppProfile(const Value& json)
    : sidebarShortcuts(shortcutList(json, "sidebar_shortcuts")),
      modifiersQuickKeysState(std::make_shared<TRRuntimeModKeysVisibility>(ej::memberOrNull(json, "modifiers_quick_keys_state"))),
      customQuickKeys(shortcutList(json, "custom_quick_keys")),
      oneFingerTapEnabled(ej::readBool(json, "one_finger_tap_enabled")),
      oneFingerTapFeedbackEnabled(ej::readBool(json, "one_finger_tap_feedback_enabled")),
      oneFingerTapModifierKeys(ej::readU32(json, "one_finger_tap_modifier_keys")),
      twoFingerTapEnabled(ej::readBool(json, "two_finger_tap_enabled")),
      twoFingerTapShortcut(tapShortcut(json, "two_finger_tap_shortcut")),
      threeFingerTapEnabled(ej::readBool(json, "three_finger_tap_enabled")),
      threeFingerTapShortcut(tapShortcut(json, "three_finger_tap_shortcut")),
      applePencilDoubleTapEnabled(ej::readBool(json, "apple_pencil_double_tap_enabled")),
      applePencilDoubleTapShortcut1(ej::memberEntity<TRRuntimeShortcut>(json, "apple_pencil_double_tap_shortcut_1")),
      applePencilDoubleTapShortcut2(ej::memberEntity<TRRuntimeShortcut>(json, "apple_pencil_double_tap_shortcut_2")) {
  for (std::size_t i = 0; i < kGestureKeys.size(); ++i) {
    gestures_[i].set(ej::memberEntity<TRRuntimeMagicGesture>(json, kGestureKeys[i]));
  }
  const Value* squeeze = ej::member(json, "apple_pencil_squeeze_action");
  // An absent or null action is an ordinary state and is skipped here, because
  // decodeSqueezeAction() would log an error for a value it can't decode.
  if (propHasValue(squeeze)) applePencilSqueeze.set(decodeSqueezeAction(*squeeze));
}

Value TRRuntimeAppProfile::coreJSONObject() const {
  // Loaded once, so the null test and the call below use the same object even if another thread
  // replaces the slot in between. A null slot is written as an object with all four flags false,
  // not as JSON null.
  const auto visibility = modifiersQuickKeysState.get();
  ej::Object out{
      {"sidebar_shortcuts", shortcutListJSON(sidebarShortcuts.get())},
      {"modifiers_quick_keys_state", visibility ? visibility->coreJSONObject() : TRRuntimeModKeysVisibility().coreJSONObject()},
      {"custom_quick_keys", shortcutListJSON(customQuickKeys.get())},
      {"one_finger_tap_enabled", oneFingerTapEnabled.load()},
      {"one_finger_tap_feedback_enabled", oneFingerTapFeedbackEnabled.load()},
      {"one_finger_tap_modifier_keys", oneFingerTapModifierKeys.load()},
      {"two_finger_tap_enabled", twoFingerTapEnabled.load()},
      {"two_finger_tap_shortcut", nullableJSON(twoFingerTapShortcut.get())},
      {"three_finger_tap_enabled", threeFingerTapEnabled.load()},
      {"three_finger_tap_shortcut", nullableJSON(threeFingerTapShortcut.get())},
      {"apple_pencil_double_tap_enabled", applePencilDoubleTapEnabled.load()},
      {"apple_pencil_double_tap_shortcut_1", nullableJSON(applePencilDoubleTapShortcut1.get())},
      {"apple_pencil_double_tap_shortcut_2", nullableJSON(applePencilDoubleTapShortcut2.get())},
      {"apple_pencil_squeeze_action", squeezeActionJSON(applePencilSqueeze.get())},
  };
  // Adds the three gestures to the 14 members above, which makes 17. An empty slot is written as
  // null and not left out.
  for (std::size_t i = 0; i < kGestureKeys.size(); ++i) {
    out[std::string(kGestureKeys[i])] = nullableMagicGestureCoreJSONObject(static_cast<TRMagicGestureSlot>(i));
  }
  return out;
}

// Callers must still expect null, since the default is none for each slot. Writing goes through
// nullableMagicGesture() instead, so a default would not be saved as if it had been set.
TRRuntimeAppProfile::GesturePtr TRRuntimeAppProfile::magicGesture(TRMagicGestureSlot slot) const {
  auto gesture = nullableMagicGesture(slot);
  return gesture ? gesture : magicGestureGlobalDefault(slot);
}

TRRuntimeAppProfile::GesturePtr TRRuntimeAppProfile::nullableMagicGesture(TRMagicGestureSlot slot) const {
  // A slot value cast from a number above 2 makes at() throw std::out_of_range instead of reading
  // past the array.
  return gestures_.at(static_cast<std::size_t>(slot)).get();
}

Value TRRuntimeAppProfile::nullableMagicGestureCoreJSONObject(TRMagicGestureSlot slot) const {
  auto gesture = nullableMagicGesture(slot);
  return gesture ? gesture->coreJSONObject() : Value();
}

// Passing null clears the slot, after which magicGesture() falls back to the default.
void TRRuntimeAppProfile::setMagicGesture(TRMagicGestureSlot slot, GesturePtr gesture) {
  gestures_.at(static_cast<std::size_t>(slot)).set(std::move(gesture));
}

TRRuntimeAppProfile::GesturePtr TRRuntimeAppProfile::magicGestureGlobalDefault(TRMagicGestureSlot) { return nullptr; }

bool TRRuntimeAppProfile::propHasValue(const Value* value) { return ej::hasValue(value); }

// Decodes in two steps, JSON value to BridgeJson and then to the action, with a separate log text
// for each, so the log tells which step failed. The constructor stores the null result, so a bad
// action does not stop the rest of the profile from loading.
TRRuntimeAppProfile::SqueezePtr TRRuntimeAppProfile::decodeSqueezeAction(const Value& json) {
  QXError error;
  auto data = BridgeJson::initWithObject(json, &error);
  if (!data) {
    logError(fmt::format("failed to get JSON data from object {}: {}", ej::describe(json), describe(error)));
    return nullptr;
  }
  auto action = BridgePencilGestureAction::initWithJson(*data, &error);
  if (!action) logError(fmt::format("failed to decode BridgePencilGestureAction from JSON: {}", describe(error)));
  return action;
}

// Runs the decoding steps backwards. A failure yields JSON null for this one member, so the
// profile around it is still written.
Value TRRuntimeAppProfile::squeezeActionJSON(const SqueezePtr& action) {
  if (!action) return Value();
  QXError error;
  auto data = action->jsonAndReturnError(&error);
  if (!data) {
    logError(fmt::format("failed to encode object into JSON data: {}", describe(error)));
    return Value();
  }
  auto object = data->objectAndReturnError(&error);
  if (!object) {
    logError(fmt::format("failed to get object from JSON data: {}", describe(error)));
    return Value();
  }
  return std::move(*object);
}

// Must test the same members that convertToV3() converts; one tested here but not converted there
// could keep the profile reporting that it needs conversion.
bool TRRuntimeAppProfile::needsConversionToV3() const {
  const auto two = twoFingerTapShortcut.get();
  const auto three = threeFingerTapShortcut.get();
  return anyNeedsConversion(sidebarShortcuts.get()) || anyNeedsConversion(customQuickKeys.get()) ||
         (two && two->needsConversionToV3()) || (three && three->needsConversionToV3());
}

// Changes the shortcut objects in place, so the slots keep their pointers. A list shortcut shared
// with a profile made by copy() is converted for both.
void TRRuntimeAppProfile::convertToV3() {
  convertAll(sidebarShortcuts.get());
  convertAll(customQuickKeys.get());
  if (auto two = twoFingerTapShortcut.get()) two->convertToV3();
  if (auto three = threeFingerTapShortcut.get()) three->convertToV3();
}

// Starts from a default profile and fills it member by member, since the atomics can't be copied
// as a whole. A new member has to be added here as well, or copies will carry its default.
std::shared_ptr<TRRuntimeAppProfile> TRRuntimeAppProfile::copy() const {
  auto out = std::make_shared<TRRuntimeAppProfile>();
  // Copies the list but not the shortcuts in it: adding an entry to one profile leaves the other
  // alone, while editing an entry shows in both. The tap shortcuts below are cloned instead.
  out->sidebarShortcuts.set(sidebarShortcuts.get());
  out->modifiersQuickKeysState.set(copyOf(modifiersQuickKeysState.get()));
  out->customQuickKeys.set(customQuickKeys.get());
  for (std::size_t i = 0; i < gestures_.size(); ++i) {
    const auto gesture = gestures_[i].get();
    out->gestures_[i].set(gesture ? gesture->copyGesture() : nullptr);
  }
  out->oneFingerTapEnabled = oneFingerTapEnabled.load();
  out->oneFingerTapFeedbackEnabled = oneFingerTapFeedbackEnabled.load();
  out->oneFingerTapModifierKeys = oneFingerTapModifierKeys.load();
  out->twoFingerTapEnabled = twoFingerTapEnabled.load();
  out->twoFingerTapShortcut.set(copyOf(twoFingerTapShortcut.get()));
  out->threeFingerTapEnabled = threeFingerTapEnabled.load();
  out->threeFingerTapShortcut.set(copyOf(threeFingerTapShortcut.get()));
  out->applePencilDoubleTapEnabled = applePencilDoubleTapEnabled.load();
  out->applePencilDoubleTapShortcut1.set(copyOf(applePencilDoubleTapShortcut1.get()));
  out->applePencilDoubleTapShortcut2.set(copyOf(applePencilDoubleTapShortcut2.get()));
  const auto squeeze = applePencilSqueeze.get();
  out->applePencilSqueeze.set(squeeze ? squeeze->copy() : nullptr);
  return out;
}

TRAppProfilesDictionary::TRAppProfilesDictionary(const Value& json) {
  const auto* members = json.as_object();
  // JSON that is not an object gives an empty dictionary, without a log line.
  if (members == nullptr) return;
  for (const auto& [identifier, profile] : *members) {
    if (auto read = ej::objectEntity<TRRuntimeAppProfile>(profile)) profiles.emplace(identifier, std::move(read));
  }
}

Value TRAppProfilesDictionary::coreJSONObject() const {
  ej::Object out;
  for (const auto& [identifier, profile] : profiles) {
    // setObject() accepts a null profile. It is skipped here, so its identifier is gone once the
    // map is written and read back.
    if (profile) out.emplace(identifier, profile->coreJSONObject());
  }
  return out;
}

// Null means either that the identifier is unknown or that a null profile is stored under it.
TRAppProfilesDictionary::ProfilePtr TRAppProfilesDictionary::objectForKey(std::string_view identifier) const {
  const auto found = profiles.find(identifier);
  return found == profiles.end() ? nullptr : found->second;
}

void TRAppProfilesDictionary::setObject(ProfilePtr profile, std::string identifier) {
  // Replaces the profile of an identifier already present, where emplace would keep the old one.
  profiles.insert_or_assign(std::move(identifier), std::move(profile));
}

void TRAppProfilesDictionary::removeObjectForKey(std::string_view identifier) {
  // The map's std::less<> lets find take the view without building a string. An unknown identifier
  // leaves the map unchanged.
  const auto found = profiles.find(identifier);
  if (found != profiles.end()) profiles.erase(found);
}

}  // namespace app::runtime_system
