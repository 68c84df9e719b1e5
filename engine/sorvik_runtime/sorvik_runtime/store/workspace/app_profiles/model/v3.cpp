/*
 * Supplies the default application profile and the JSON codecs for the profile and its nested
 * types. default_profile_for_product builds a file name from the platform and the identity's
 * edition word, loads that resource and otherwise falls back to AppProfile{}. The record codecs
 * share one scheme: a member table gives the names, and the index into it selects the field in the
 * write and read callbacks, so table and callbacks must change together. MouseButton and
 * PencilGestureAction are tagged variants whose name tables follow the enum or the std::variant
 * alternatives. A failed read returns only the error, not the partly filled value.
 */
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/v3.h"

#include "sorvik_runtime/sorvik_runtime/store/record_io.h"
#include "sorvik_runtime/sorvik_runtime/store/resources.h"
#include "sorvik_utils/json/variant.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/global_identity.h"

namespace sorvik_runtime::store::workspace::app_profiles::model::v3 {

namespace {
constexpr std::string_view kV3LogTarget = "sorvik_runtime::store::workspace::app_profiles::model::v3";
}  // namespace

// The word becomes part of a resource file name, so it must match the installed file's spelling
// exactly. The views point at string literals and stay valid for the whole run. Identities not
// listed have no word, and so no default profile file.
std::optional<std::string_view> edition_word() {
  using tessa_identity::AppIdentity;
  switch (tessa_identity::global_identity().app_identity) {
    case AppIdentity::Tessaron: return "Plennet";
    case AppIdentity::TessaronDrennor: return "Drennor";
    case AppIdentity::ProjectQuell: return "Quell";
    default: return std::nullopt;
  }
}

// With the platform word "mac" and the edition "Quell" the result is
// "TRAppProfile.default.mac.Quell.json".
std::string default_profile_file_name(platform::Platform platform, std::string_view edition) {
  return "TRAppProfile.default." + std::string(platform::profile_word(platform)) + "." + std::string(edition) + ".json";
}

// The caller gets a profile in each case and no error: the loaded file, or AppProfile{} when the
// identity has no edition word (silently) or when loading fails (logged with the file name).
AppProfile AppProfile::default_profile_for_product(platform::Platform platform) {
  // The result is unused, but the call has to stay above the edition test: without an edition word
  // the function returns before default_profile_file_name would look at the platform.
  const std::string_view word = platform::profile_word(platform);  // checks the platform first
  (void)word;
  const auto edition = edition_word();
  if (!edition) return AppProfile{};
  const std::string file = default_profile_file_name(platform, *edition);
  auto loaded = resources::load_defaults<AppProfile>(file);
  if (loaded) return std::move(*loaded);
  sorvik_utils::log::error(kV3LogTarget, "Error default app profile loading {}: {}", file, loaded.error().debug());
  return AppProfile{};
}

}  // namespace sorvik_runtime::store::workspace::app_profiles::model::v3

namespace sorvik_utils::json::codec {

namespace v3 = sorvik_runtime::store::workspace::app_profiles::model::v3;
using sorvik_runtime::store::gesture::MagicGesture;
using sorvik_runtime::store::gesture::ModifierKeys;
using sorvik_runtime::store::record_io::read_into;

namespace {

// Positions in these member tables are the indices tested in the codecs below. Swapping "label"
// and "keys" here alone would send each value to the other field.
constexpr Member kShortcutMembers[] = {{"label"}, {"keys"}};
constexpr Member kCycleMembers[] = {{"first", true}, {"second", true}};
constexpr Member kVisibilityMembers[] = {{"shift"}, {"control"}, {"os_1"}, {"os_2"}};
constexpr Member kContainerMembers[] = {{"identifier"}, {"identifier_aliases", true}, {"profile"}};

// Every member of a profile takes the built-in default's value when it is missing.
constexpr Member kProfileMembers[] = {
    {"sidebar_shortcuts", false, true},
    {"modifiers_quick_keys_state", false, true},
    {"custom_quick_keys", false, true},
    {"one_finger_magic_gesture", false, true},
    {"one_finger_tap_enabled", false, true},
    {"one_finger_tap_feedback_enabled", false, true},
    {"one_finger_tap_modifier_keys", false, true},
    {"two_finger_magic_gesture", false, true},
    {"two_finger_tap_enabled", false, true},
    {"two_finger_tap_shortcut", false, true},
    {"three_finger_magic_gesture", false, true},
    {"three_finger_tap_enabled", false, true},
    {"three_finger_tap_shortcut", false, true},
    {"apple_pencil_double_tap_enabled", false, true},
    {"apple_pencil_double_tap_shortcut_1", false, true},
    {"apple_pencil_double_tap_shortcut_2", false, true},
    {"apple_pencil_squeeze_action", false, true},
};

// Order must follow MouseButton::Kind, since the codec casts the kind to an index here when
// writing and the index back to a kind when reading. kButtonCarries runs parallel to it: only the
// last name, "Other", has a value.
constexpr std::string_view kButtonNames[] = {"Left", "Right", "Middle", "Other"};
constexpr variant::Carries kButtonCarries[] = {variant::Carries::Nothing, variant::Carries::Nothing,
                                                   variant::Carries::Nothing, variant::Carries::OneValue};
// Order must follow the alternatives of PencilGestureAction::value: index 0 is the MouseButton,
// index 1 the ShortcutsCycle. The writer takes the name from value.index() and the reader picks
// the type by the same number.
constexpr std::string_view kActionNames[] = {"MouseButtonClick", "Shortcuts"};
constexpr variant::Carries kActionCarries[] = {variant::Carries::OneValue, variant::Carries::OneValue};

}  // namespace

void Codec<v3::AppShortcut>::write(Writer& w, const v3::AppShortcut& v) {
  write_record(w, kShortcutMembers, [&](std::size_t i) {
    // Keys are written as nested arrays, the outer one per combination and the inner one per key,
    // such as [["c", "z"], ["b"]].
    if (i == 0) w.string(v.label);
    else Codec<std::vector<std::vector<std::string>>>::write(w, v.keys);
  });
}

Result<v3::AppShortcut> Codec<v3::AppShortcut>::read(Reader& r) {
  v3::AppShortcut v;
  auto ok = read_record(r, "AppShortcut", kShortcutMembers, [&](std::size_t i) -> Result<void> {
    return i == 0 ? read_into(r, v.label) : read_into(r, v.keys);
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

void Codec<v3::ShortcutsCycle>::write(Writer& w, const v3::ShortcutsCycle& v) {
  write_record(w, kCycleMembers, [&](std::size_t i) {
    // Both slots are optional shortcuts, so one codec serves both and only the index decides which
    // slot is written.
    Codec<std::optional<v3::AppShortcut>>::write(w, i == 0 ? v.first : v.second);
  });
}

Result<v3::ShortcutsCycle> Codec<v3::ShortcutsCycle>::read(Reader& r) {
  v3::ShortcutsCycle v;
  auto ok = read_record(r, "ShortcutsCycle", kCycleMembers, [&](std::size_t i) -> Result<void> {
    return i == 0 ? read_into(r, v.first) : read_into(r, v.second);
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

void Codec<v3::ModifiersKeysVisibility>::write(Writer& w, const v3::ModifiersKeysVisibility& v) {
  // Listed in the order of kVisibilityMembers, as is the pointer array in read; a new flag needs
  // the same position in all three places.
  const bool values[] = {v.shift, v.control, v.os_1, v.os_2};
  write_record(w, kVisibilityMembers, [&](std::size_t i) { w.boolean(values[i]); });
}

Result<v3::ModifiersKeysVisibility> Codec<v3::ModifiersKeysVisibility>::read(Reader& r) {
  v3::ModifiersKeysVisibility v;
  // The pointers refer to the local `v` and are used only while read_record runs, before `v` is
  // returned.
  bool* fields[] = {&v.shift, &v.control, &v.os_1, &v.os_2};
  auto ok = read_record(r, "ModifiersKeysVisibility", kVisibilityMembers,
                        [&](std::size_t i) -> Result<void> { return read_into(r, *fields[i]); });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

// Left, Right and Middle become a bare string such as "Left", while Other needs its number and
// becomes an object: number 5 gives {"Other":5}. The number of the three plain kinds is not
// written, so it does not survive a round trip.
void Codec<v3::MouseButton>::write(Writer& w, const v3::MouseButton& v) {
  if (v.kind != v3::MouseButton::Kind::Other) {
    w.string(kButtonNames[static_cast<std::size_t>(v.kind)]);
    return;
  }
  w.begin_object();
  w.key("Other");
  w.unsigned_integer(v.number);
  w.end_object();
}

Result<v3::MouseButton> Codec<v3::MouseButton>::read(Reader& r) {
  auto tag = variant::read_tag(r, kButtonNames, kButtonCarries);
  if (!tag) return std::unexpected(tag.error());
  // The number starts at 0 and is replaced only in the Other branch below.
  v3::MouseButton v{static_cast<v3::MouseButton::Kind>(tag->index), 0};
  // A bare string has been consumed completely at this point; only the object form still has a
  // value and a closing brace to read.
  if (!tag->tagged) return v;
  if (v.kind == v3::MouseButton::Kind::Other) {
    if (auto n = read_into(r, v.number); !n) return std::unexpected(n.error());
  } else {
    // The object form of a plain button is accepted with null as its value, so {"Left":null} reads
    // like "Left". A reader error is passed on as it is, and a value other than null is reported
    // as an invalid type.
    auto is_null = r.read_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (!*is_null) return std::unexpected(r.invalid_type("unit variant"));
  }
  // Has to follow the value: it finishes the enclosing object, so that the next read starts after
  // it.
  if (auto c = variant::close_tagged(r); !c) return std::unexpected(c.error());
  return v;
}

// The outer object names the action and holds the inner value, which may itself be tagged: a click
// with button number 4 gives {"MouseButtonClick":{"Other":4}}, and a left click gives
// {"MouseButtonClick":"Left"}.
void Codec<v3::PencilGestureAction>::write(Writer& w, const v3::PencilGestureAction& v) {
  w.begin_object();
  w.key(kActionNames[v.value.index()]);
  if (const auto* button = std::get_if<v3::MouseButton>(&v.value)) {
    Codec<v3::MouseButton>::write(w, *button);
  } else {
    Codec<v3::ShortcutsCycle>::write(w, std::get<v3::ShortcutsCycle>(v.value));
  }
  w.end_object();
}

Result<v3::PencilGestureAction> Codec<v3::PencilGestureAction>::read(Reader& r) {
  auto tag = variant::read_tag(r, kActionNames, kActionCarries);
  if (!tag) return std::unexpected(tag.error());
  v3::PencilGestureAction v;
  // Both actions carry a value, so the payload is read at once, without the test of tag->tagged
  // that MouseButton needs.
  if (tag->index == 0) {
    auto button = Codec<v3::MouseButton>::read(r);
    if (!button) return std::unexpected(button.error());
    v.value = *button;
  } else {
    auto cycle = Codec<v3::ShortcutsCycle>::read(r);
    if (!cycle) return std::unexpected(cycle.error());
    v.value = std::move(*cycle);
  }
  if (auto c = variant::close_tagged(r); !c) return std::unexpected(c.error());
  return v;
}

void Codec<v3::AppProfile>::write(Writer& w, const v3::AppProfile& v) {
  using OptShortcut = std::optional<v3::AppShortcut>;
  using OptGesture = std::optional<MagicGesture>;
  // The case numbers are positions in kProfileMembers, and the compiler does not check that they
  // agree. Inserting a member in the middle of the table shifts every later case here and in read.
  write_record(w, kProfileMembers, [&](std::size_t i) {
    switch (i) {
      case 0: Codec<std::vector<v3::AppShortcut>>::write(w, v.sidebar_shortcuts); break;
      case 1: Codec<v3::ModifiersKeysVisibility>::write(w, v.modifiers_quick_keys_state); break;
      case 2: Codec<std::vector<v3::AppShortcut>>::write(w, v.custom_quick_keys); break;
      case 3: Codec<OptGesture>::write(w, v.one_finger_magic_gesture); break;
      case 4: w.boolean(v.one_finger_tap_enabled); break;
      case 5: w.boolean(v.one_finger_tap_feedback_enabled); break;
      case 6: Codec<ModifierKeys>::write(w, v.one_finger_tap_modifier_keys); break;
      case 7: Codec<OptGesture>::write(w, v.two_finger_magic_gesture); break;
      case 8: w.boolean(v.two_finger_tap_enabled); break;
      case 9: Codec<OptShortcut>::write(w, v.two_finger_tap_shortcut); break;
      case 10: Codec<OptGesture>::write(w, v.three_finger_magic_gesture); break;
      case 11: w.boolean(v.three_finger_tap_enabled); break;
      case 12: Codec<OptShortcut>::write(w, v.three_finger_tap_shortcut); break;
      case 13: w.boolean(v.apple_pencil_double_tap_enabled); break;
      case 14: Codec<OptShortcut>::write(w, v.apple_pencil_double_tap_shortcut_1); break;
      case 15: Codec<OptShortcut>::write(w, v.apple_pencil_double_tap_shortcut_2); break;
      // Stands for index 16, the last member. A member appended to the table without a case of its
      // own would also land here and be written as the squeeze action.
      default: Codec<std::optional<v3::PencilGestureAction>>::write(w, v.apple_pencil_squeeze_action); break;
    }
  });
}

Result<v3::AppProfile> Codec<v3::AppProfile>::read(Reader& r) {
  v3::AppProfile v;  // the built-in default supplies every missing member
  // Only members found in the input overwrite `v`, so an input with just "two_finger_tap_enabled"
  // changes that flag and leaves the other sixteen members at their defaults. A member that is
  // present but does not read fails the whole profile instead of falling back to its default.
  auto ok = read_record(r, "AppProfile", kProfileMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.sidebar_shortcuts);
      case 1: return read_into(r, v.modifiers_quick_keys_state);
      case 2: return read_into(r, v.custom_quick_keys);
      case 3: return read_into(r, v.one_finger_magic_gesture);
      case 4: return read_into(r, v.one_finger_tap_enabled);
      case 5: return read_into(r, v.one_finger_tap_feedback_enabled);
      case 6: return read_into(r, v.one_finger_tap_modifier_keys);
      case 7: return read_into(r, v.two_finger_magic_gesture);
      case 8: return read_into(r, v.two_finger_tap_enabled);
      case 9: return read_into(r, v.two_finger_tap_shortcut);
      case 10: return read_into(r, v.three_finger_magic_gesture);
      case 11: return read_into(r, v.three_finger_tap_enabled);
      case 12: return read_into(r, v.three_finger_tap_shortcut);
      case 13: return read_into(r, v.apple_pencil_double_tap_enabled);
      case 14: return read_into(r, v.apple_pencil_double_tap_shortcut_1);
      case 15: return read_into(r, v.apple_pencil_double_tap_shortcut_2);
      default: return read_into(r, v.apple_pencil_squeeze_action);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

// The defaults for missing members apply inside "profile" only; the container's own table does not
// give its members that mark.
Result<v3::AppProfileContainer> Codec<v3::AppProfileContainer>::read(Reader& r) {
  v3::AppProfileContainer v;
  auto ok = read_record(r, "AppProfileContainer", kContainerMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.identifier);
      case 1: return read_into(r, v.identifier_aliases);
      default: return read_into(r, v.profile);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
