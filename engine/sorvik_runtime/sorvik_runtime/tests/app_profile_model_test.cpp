// The application-profile model: the current profile and its records in their JSON forms, the
// key-text splitting, the legacy property-list shortcuts and profiles, and the v2 conversions.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <memory>

#include "json_test_support.h"
#include "plist_builders.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/legacy.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/v2.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/v3.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store {
namespace {

namespace model = workspace::app_profiles::model;
using model::v3::AppProfile;
using model::v3::AppProfileContainer;
using model::v3::AppShortcut;
using model::v3::MouseButton;
using model::v3::PencilGestureAction;
using model::v3::ShortcutsCycle;
using testing::decode_failure;
using testing::decode_ok;
using testing::encode;

// Compared as exact text, so adding, renaming or reordering a member of `AppProfile`, or changing
// a default, needs the same change here. The squeeze action is the one optional member whose
// default is not null.
constexpr std::string_view kDefaultProfile =
    R"({"sidebar_shortcuts":[],"modifiers_quick_keys_state":{"shift":true,"control":true,"os_1":true,"os_2":true},)"
    R"("custom_quick_keys":[],"one_finger_magic_gesture":null,"one_finger_tap_enabled":true,)"
    R"("one_finger_tap_feedback_enabled":true,"one_finger_tap_modifier_keys":0,"two_finger_magic_gesture":null,)"
    R"("two_finger_tap_enabled":true,"two_finger_tap_shortcut":null,"three_finger_magic_gesture":null,)"
    R"("three_finger_tap_enabled":true,"three_finger_tap_shortcut":null,"apple_pencil_double_tap_enabled":false,)"
    R"("apple_pencil_double_tap_shortcut_1":null,"apple_pencil_double_tap_shortcut_2":null,)"
    R"("apple_pencil_squeeze_action":{"MouseButtonClick":"Right"}})";

// A profile that sets every member away from its default.
constexpr std::string_view kFullProfile =
    R"({"sidebar_shortcuts":[{"label":"Undo","keys":[["⌘","z"]]},{"label":"Two","keys":[["a"],["⇧","b"],[]]}],)"
    R"("modifiers_quick_keys_state":{"shift":false,"control":true,"os_1":false,"os_2":true},)"
    R"("custom_quick_keys":[{"label":"Q \"quoted\"\n","keys":[]}],)"
    R"("one_finger_magic_gesture":{"label":"Eraser","keys":[],"action":1,"modifier_key":0,"color_enabled":true,"color":"00FF00"},)"
    R"("one_finger_tap_enabled":false,"one_finger_tap_feedback_enabled":false,"one_finger_tap_modifier_keys":30,)"
    R"j("two_finger_magic_gesture":{"label":"Mod (⌘)","keys":[["⌘"]],"action":5,"modifier_key":2,"color_enabled":false,"color":""},)j"
    R"("two_finger_tap_enabled":false,"two_finger_tap_shortcut":{"label":"Undo","keys":[["⌘","z"]]},)"
    R"("three_finger_magic_gesture":{"label":"Hover","keys":[],"action":2,"modifier_key":0,"color_enabled":true,"color":"0000FF"},)"
    R"("three_finger_tap_enabled":false,"three_finger_tap_shortcut":{"label":"Redo","keys":[["⇧","⌘","z"]]},)"
    R"("apple_pencil_double_tap_enabled":true,"apple_pencil_double_tap_shortcut_1":{"label":"E","keys":[["e"]]},)"
    R"("apple_pencil_double_tap_shortcut_2":{"label":"B","keys":[["b"]]},)"
    R"("apple_pencil_squeeze_action":{"Shortcuts":{"first":{"label":"E","keys":[["e"]]},"second":null}}})";

// Ties three things together: the C++ member initializers, the values the reader fills in, and the
// written text. An empty array counts as a profile with every member missing, just as an empty
// object does.
TEST(AppProfileModel, EmptyObjectIsTheBuiltInDefault) {
  EXPECT_EQ(encode(AppProfile{}), kDefaultProfile);
  EXPECT_EQ(decode_ok<AppProfile>("{}"), AppProfile{});
  EXPECT_EQ(decode_ok<AppProfile>("[]"), AppProfile{});
  EXPECT_EQ(encode(decode_ok<AppProfile>(kDefaultProfile)), kDefaultProfile);
}

// Both directions are checked: text to value to text must give the same bytes, and value to text
// to value an equal profile. The full text also covers escaped quotes and a newline, key symbols
// written as plain UTF-8, and an empty key combination.
TEST(AppProfileModel, ProfilesRoundTripByteForByte) {
  const std::string texts[] = {std::string(kDefaultProfile), std::string(kFullProfile)};
  for (const auto& t : texts) {
    const auto once = decode_ok<AppProfile>(t);
    EXPECT_EQ(encode(once), t);
    EXPECT_EQ(decode_ok<AppProfile>(encode(once)), once);
  }
  // Indented input, members in another order, unknown members at every level: read, and written
  // back in the one compact form.
  const auto scattered = decode_ok<AppProfile>(R"({
    "apple_pencil_squeeze_action" : {"MouseButtonClick": {"Other": 4}},
    "future": {"deep": [[[null]]]},
    "sidebar_shortcuts": [{"keys": [["x"]], "label": "X", "note": null}],
    "modifiers_quick_keys_state": {"os_2": false, "os_1": true, "control": true, "shift": true, "extra": []}
  })");
  // Here `keys` comes before `label`, and an unknown `note` follows, so members must be matched by
  // name and the extra one skipped.
  EXPECT_EQ(scattered.sidebar_shortcuts, (std::vector<AppShortcut>{{"X", {{"x"}}}}));
  // The text lists `os_2` first, as the only false value. A reader that went by position would
  // have put that false into `shift`.
  EXPECT_FALSE(scattered.modifiers_quick_keys_state.os_2);
  EXPECT_EQ(scattered.apple_pencil_squeeze_action, PencilGestureAction::mouse_button_click(MouseButton::other(4)));
  EXPECT_EQ(decode_ok<AppProfile>(encode(scattered)), scattered);
}

// The squeeze action is where missing and null differ, because its default is a value. For the
// other optional members of the profile both end up as no value.
TEST(AppProfileModel, MissingAndNullMembers) {
  // Omitted: the right click. Null: no squeeze action, which survives a write and a read.
  EXPECT_EQ(decode_ok<AppProfile>("{}").apple_pencil_squeeze_action,
            PencilGestureAction::mouse_button_click(MouseButton::right()));
  const auto none = decode_ok<AppProfile>(R"({"apple_pencil_squeeze_action":null})");
  EXPECT_FALSE(none.apple_pencil_squeeze_action.has_value());
  // The writer has to emit an explicit null. If it left the member out, the next read would fill
  // in the right click and bring back an action that had been turned off.
  EXPECT_FALSE(decode_ok<AppProfile>(encode(none)).apple_pencil_squeeze_action.has_value());
  // The array form gives the remaining members their defaults.
  const auto two = decode_ok<AppProfile>(R"([[{"label":"a","keys":[]}],{"shift":false,"control":false,"os_1":false,"os_2":false}])");
  // Two of the seventeen members are given. They fill the first two fields in declaration order,
  // and `one_finger_tap_enabled`, the fifth, falls back to true.
  EXPECT_EQ(two.sidebar_shortcuts.size(), 1u);
  EXPECT_FALSE(two.modifiers_quick_keys_state.shift);
  EXPECT_TRUE(two.one_finger_tap_enabled);
  // 30 is 2 + 4 + 8 + 16, so bits 1 to 4 are accepted together. The rejections below show that bit
  // 0 is not a valid modifier.
  EXPECT_EQ(decode_ok<AppProfile>(R"({"one_finger_tap_modifier_keys":30})").one_finger_tap_modifier_keys.bits(), 30);
}

// One input with the exact error text expected for it. Since the whole message is compared,
// rewording an error in the codec breaks these tables.
struct Rejection {
  std::string text;
  std::string failure;
};

// Defaults are filled in for the profile's own members only: a modifiers object without `os_2`
// fails even though that field has a C++ initializer. Null is refused for members that are not
// optional. A modifier value of 255 fits the byte but has invalid bits, while 256 fails earlier,
// on the integer range, with a different message.
TEST(AppProfileModel, ProfileRejections) {
  const Rejection cases[] = {
      {R"({"two_finger_tap_enabled":true,"two_finger_tap_enabled":true})", "duplicate field `two_finger_tap_enabled`"},
      {R"({"one_finger_tap_modifier_keys":1})", "invalid value: integer `1`, expected valid bit representation"},
      {R"({"one_finger_tap_modifier_keys":33})", "invalid value: integer `33`, expected valid bit representation"},
      {R"({"one_finger_tap_modifier_keys":255})", "invalid value: integer `255`, expected valid bit representation"},
      {R"({"one_finger_tap_modifier_keys":256})", "invalid value: integer `256`, expected u8"},
      {R"({"one_finger_tap_modifier_keys":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"modifiers_quick_keys_state":{"shift":true,"control":true,"os_1":true}})", "missing field `os_2`"},
      {R"({"sidebar_shortcuts":null})", "invalid type: null, expected a sequence"},
      {R"({"one_finger_tap_enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"sidebar_shortcuts":[{"label":"x"}]})", "missing field `keys`"},
      {R"({"sidebar_shortcuts":[{"keys":[]}]})", "missing field `label`"},
      {R"({"two_finger_magic_gesture":{"label":"x","keys":[],"action":6,"modifier_key":0,"color_enabled":true,"color":""}})",
       "invalid value: integer `6`, expected one of: 0, 1, 2, 3, 4, 5"},
      {R"("profile")", "invalid type: string \"profile\", expected struct AppProfile"},
      {"{} {}", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_failure<AppProfile>(c.text), c.failure) << c.text;
  // Eighteen members in the array form: one too many.
  std::string eighteen = "[[],{\"shift\":true,\"control\":true,\"os_1\":true,\"os_2\":true},[],null,true,true,0,null,true,"
                         "null,null,true,null,false,null,null,null,true]";
  // The seventeenth element, null, is the squeeze action, and the final `true` has no member to go
  // to. Too few elements are tolerated in a profile, too many are not.
  EXPECT_EQ(decode_failure<AppProfile>(eighteen), "trailing characters");
}

// Named buttons are written as plain strings, while `Other` needs an object carrying its number.
// Both sit inside the object that names the action.
TEST(AppProfileModel, GestureActionsAndButtons) {
  struct Good {
    std::string text;
    PencilGestureAction value;
  };
  // These texts are already in canonical form, so each is compared in both directions. 255 is the
  // largest button number that fits; 256 is among the rejections below.
  const Good good[] = {
      {R"({"MouseButtonClick":"Left"})", PencilGestureAction::mouse_button_click(MouseButton::left())},
      {R"({"MouseButtonClick":"Middle"})", PencilGestureAction::mouse_button_click(MouseButton::middle())},
      {R"({"MouseButtonClick":{"Other":4}})", PencilGestureAction::mouse_button_click(MouseButton::other(4))},
      {R"({"MouseButtonClick":{"Other":255}})", PencilGestureAction::mouse_button_click(MouseButton::other(255))},
      {R"({"Shortcuts":{"first":null,"second":{"label":"s","keys":[["s"]]}}})",
       PencilGestureAction::shortcuts(ShortcutsCycle{std::nullopt, AppShortcut{"s", {{"s"}}}})},
  };
  for (const auto& g : good) {
    EXPECT_EQ(decode_ok<PencilGestureAction>(g.text), g.value) << g.text;
    EXPECT_EQ(encode(g.value), g.text);
  }
  // Lenient forms that write back canonically.
  EXPECT_EQ(decode_ok<PencilGestureAction>(R"({"Shortcuts":{}})"), PencilGestureAction::shortcuts(ShortcutsCycle{}));
  // A cycle read from an empty object is written with both members as null, so the short form does
  // not survive a rewrite.
  EXPECT_EQ(encode(PencilGestureAction::shortcuts(ShortcutsCycle{})), R"({"Shortcuts":{"first":null,"second":null}})");
  // A button without data may also come as an object with a null payload, and it reads the same as
  // the bare string "Left".
  EXPECT_EQ(decode_ok<MouseButton>(R"({"Left":null})"), MouseButton::left());

  // A case that carries data cannot be given as a bare name, which rules out "Shortcuts" and the
  // button "Other" as plain strings. Names are case-sensitive, and an object with a second case is
  // refused even when the first is complete.
  const Rejection actions[] = {
      {R"("MouseButtonClick")", "invalid type: unit variant, expected newtype variant"},
      {R"("Shortcuts")", "invalid type: unit variant, expected newtype variant"},
      {R"({"MouseButtonClick":"Other"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"MouseButtonClick":{"Other":256}})", "invalid value: integer `256`, expected u8"},
      {R"({"MouseButtonClick":"left"})", "unknown variant `left`, expected one of `Left`, `Right`, `Middle`, `Other`"},
      {R"({"MouseButtonClick":"Right","Shortcuts":{}})", "expected value"},
      {R"({"Click":"Right"})", "unknown variant `Click`, expected `MouseButtonClick` or `Shortcuts`"},
      {"7", "expected value"},
      {"[]", "expected value"},
      {R"({"MouseButtonClick":"Right")", "EOF while parsing an object"},
  };
  for (const auto& c : actions) EXPECT_EQ(decode_failure<PencilGestureAction>(c.text), c.failure) << c.text;
  EXPECT_EQ(decode_failure<MouseButton>("true"), "expected value");
  // The array form of the smaller records must be complete, unlike that of the profile. An empty
  // object is accepted for a cycle, but an array with one of its two elements is not.
  EXPECT_EQ(decode_failure<ShortcutsCycle>("[null]"), "invalid length 1, expected struct ShortcutsCycle with 2 elements");
  EXPECT_EQ(decode_failure<AppShortcut>(R"(["x"])"), "invalid length 1, expected struct AppShortcut with 2 elements");
}

// The identifier and the profile are required, the aliases are not, and unknown members are
// skipped. The profile itself may be empty, since its own defaults then apply.
TEST(AppProfileModel, Containers) {
  const auto bare = decode_ok<AppProfileContainer>(R"({"identifier":"a","profile":{},"other":1})");
  EXPECT_EQ(bare.identifier, "a");
  EXPECT_FALSE(bare.identifier_aliases.has_value());
  EXPECT_FALSE(decode_ok<AppProfileContainer>(R"({"identifier":"a","identifier_aliases":null,"profile":{}})")
                   .identifier_aliases.has_value());
  // An empty alias list stays distinct from no list: it reads as a present, empty vector, whereas
  // null and a missing member both read as absent.
  EXPECT_EQ(decode_ok<AppProfileContainer>(R"({"identifier":"a","identifier_aliases":[],"profile":{}})").identifier_aliases,
            std::vector<std::string>{});
  // With both required members missing, the error names `identifier`, the first in declaration
  // order. The array form needs all three elements, so the optional aliases cannot be used to
  // justify a shorter one.
  const Rejection cases[] = {
      {R"({"identifier":"a"})", "missing field `profile`"},
      {R"({"profile":{}})", "missing field `identifier`"},
      {R"({})", "missing field `identifier`"},
      {R"({"identifier":"a","identifier_aliases":[1],"profile":{}})", "invalid type: integer `1`, expected a string"},
      {R"(["a",null])", "invalid length 2, expected struct AppProfileContainer with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_failure<AppProfileContainer>(c.text), c.failure) << c.text;
}

// Text is split into characters rather than bytes, and each piece keeps its case.
TEST(AppProfileModel, KeyStrings) {
  EXPECT_EQ(model::str_to_key_strings("ab"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(model::str_to_key_strings(""), std::vector<std::string>{});
  // Four pieces come out of ten bytes of UTF-8 plus, at the end, a space that counts as a key and
  // must not be trimmed.
  EXPECT_EQ(model::str_to_key_strings("⌘⇧Z "), (std::vector<std::string>{"⌘", "⇧", "Z", " "}));
  EXPECT_EQ(model::str_to_key_strings("\xF0\x9F\x98\x80x"), (std::vector<std::string>{"\xF0\x9F\x98\x80", "x"}));
  // The byte 0xFF can never occur in UTF-8. It becomes the replacement character U+FFFD, and
  // splitting goes on with the `x` after it.
  EXPECT_EQ(model::str_to_key_strings("\xFFx"), (std::vector<std::string>{"\xEF\xBF\xBD", "x"}));
}

TEST(AppProfileModel, KeyCodes) {
  // Code lookup ignores letter case, unlike `str_to_key_strings`, which keeps it. A capital adds
  // no shift code of its own.
  EXPECT_EQ(model::str_to_keycodes("A"), model::str_to_keycodes("a"));
  EXPECT_EQ(model::str_to_keycodes("a"), std::vector<std::uint32_t>{4});  // HID usage of the A key
  // A modifier symbol takes a code of its own, so the result lists modifiers and plain keys
  // together.
  EXPECT_EQ(model::str_to_keycodes("⌘z").size(), 2u);
  EXPECT_EQ(model::str_to_keycodes(" "), model::str_to_keycodes("⊡"));  // space looks up its glyph
  // A character the key tables do not know is skipped with a warning; the call returns.
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Warn);
  // The unknown character U+2603 sits between two known ones to show that the lookup carries on
  // after it. The result is 4 for `a` and 29 for `z`, with no placeholder in between.
  EXPECT_EQ(model::str_to_keycodes("a\xE2\x98\x83z"), (std::vector<std::uint32_t>{4, 29}));
  EXPECT_EQ(capture.count("no Mac key code for a key character, skipping it: U+2603"), 1u);
}

// --- legacy records ---

using testing::plist::Plist;

using testing::plist::arr;
using testing::plist::str;

// A dictionary the test owns.
Plist owned_dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
  // The returned object frees the whole tree. A dictionary nested in another is therefore passed
  // with `release()`, so that the inner owner does not free a node the outer one already holds.
  return Plist(testing::plist::dict(items));
}

TEST(AppProfileLegacy, ShortcutConversion) {
  using model::legacy::convert_legacy_shortcut;
  // A single string is one key combination, so "⌘Z" gives one inner list with two keys. The
  // unknown `ignored` entry does no harm.
  auto one = owned_dict({{"label", str("Undo")}, {"keys", str("⌘Z")}, {"ignored", plist_new_bool(1)}});
  EXPECT_EQ(convert_legacy_shortcut(one.get()), (AppShortcut{"Undo", {{"⌘", "Z"}}}));  // case kept
  // An array holds one combination per string. The empty string is kept as an empty combination
  // rather than dropped, so positions are preserved.
  auto two = owned_dict({{"label", str("Two")}, {"keys", arr({str("⌘z"), str("")})}});
  EXPECT_EQ(convert_legacy_shortcut(two.get()), (AppShortcut{"Two", {{"⌘", "z"}, {}}}));

  // Each of these inputs breaks one rule. In the mixed array a single number among the strings
  // makes the entire shortcut fail, not just that combination.
  auto int_keys = owned_dict({{"label", str("x")}, {"keys", plist_new_uint(5)}});
  auto mixed_keys = owned_dict({{"label", str("x")}, {"keys", arr({str("a"), plist_new_uint(5)})}});
  auto no_label = owned_dict({{"keys", str("a")}});
  auto no_keys = owned_dict({{"label", str("x")}});
  Plist not_a_dict(str("Undo"));
  // The list holds borrowed pointers; the owners declared above stay in scope for the whole loop.
  for (plist_t p : {int_keys.get(), mixed_keys.get(), no_label.get(), no_keys.get(), not_a_dict.get()}) {
    EXPECT_FALSE(convert_legacy_shortcut(p).has_value()) << model::legacy::debug_form(p);
  }
  // `convert_legacy_shortcut` only yields an empty result, so the reason for a failure is checked
  // through `try_from`. A value of the wrong kind and a missing field give differently worded
  // errors.
  auto err = model::legacy::OldAppShortcut::try_from(not_a_dict.get());
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "Unexpected plist value: String(\"Undo\")");
  EXPECT_EQ(model::legacy::OldAppShortcut::try_from(no_keys.get()).error().text(), "Plist Error: missing field `keys`");
}

TEST(AppProfileLegacy, ProfilesIntoVersionTwo) {
  // One good shortcut and one with a number for its keys, plus a two-finger shortcut with two
  // combinations. No three-finger shortcut is given.
  auto old = owned_dict({{"identifier", str("com.example.app")},
                   {"aliases", arr({str("com.example.alias")})},
                   {"sidebarShortcuts", arr({owned_dict({{"label", str("Undo")}, {"keys", str("⌘Z")}}).release(),
                                             owned_dict({{"label", str("Bad")}, {"keys", plist_new_uint(1)}}).release()})},
                   {"twoFingerTapShortcut", owned_dict({{"label", str("A")}, {"keys", arr({str("a"), str("b")})}}).release()}});
  auto profile = model::legacy::OldAppProfile::try_from(old.get());
  ASSERT_TRUE(profile.has_value()) << profile.error().text();
  // Reading the old profile still keeps both shortcuts, including the one with unusable keys. It
  // is dropped only in the conversion to version two.
  EXPECT_EQ(profile->sidebar_shortcuts.size(), 2u);

  const auto container = model::v2::AppProfileContainer::from(*profile);
  ASSERT_TRUE(container.has_value());
  EXPECT_EQ(container->identifier, "com.example.app");
  EXPECT_EQ(container->identifier_aliases, std::vector<std::string>{"com.example.alias"});
  // The unconvertible shortcut is left out; Z is looked up as z.
  ASSERT_EQ(container->profile.sidebar_shortcuts.size(), 1u);
  EXPECT_EQ(container->profile.sidebar_shortcuts[0].keys, (std::vector<std::vector<std::uint32_t>>{model::str_to_keycodes("⌘z")}));
  // The array ["a", "b"] becomes two combinations of one code each, not one combination of two
  // codes.
  EXPECT_EQ(container->profile.two_finger_tap_shortcut->keys,
            (std::vector<std::vector<std::uint32_t>>{model::str_to_keycodes("a"), model::str_to_keycodes("b")}));
  EXPECT_FALSE(container->profile.three_finger_tap_shortcut.has_value());

  // The identifier is cleared on the same profile that converted successfully above, so its
  // absence alone explains the empty result.
  profile->identifier.reset();
  EXPECT_FALSE(model::v2::AppProfileContainer::from(*profile).has_value());

  // Version one stores each combination as one text, so "ab" turns into a combination of two codes
  // and "c" into one of a single code. This conversion returns the container directly, while the
  // one from the old profile returns an optional.
  const model::v1::AppProfileContainer v1{"id", {{{"L", {"ab", "c"}}}, std::nullopt, std::nullopt}, std::nullopt};
  const auto from_v1 = model::v2::AppProfileContainer::from(v1);
  EXPECT_EQ(from_v1.profile.sidebar_shortcuts[0].keys,
            (std::vector<std::vector<std::uint32_t>>{model::str_to_keycodes("ab"), model::str_to_keycodes("c")}));

  // The sidebar list is required even when an identifier is present, whereas the missing
  // three-finger shortcut above was accepted.
  auto no_sidebar = owned_dict({{"identifier", str("x")}});
  EXPECT_EQ(model::legacy::OldAppProfile::try_from(no_sidebar.get()).error().text(),
            "Plist Error: missing field `sidebarShortcuts`");
}

}  // namespace
}  // namespace sorvik_runtime::store
