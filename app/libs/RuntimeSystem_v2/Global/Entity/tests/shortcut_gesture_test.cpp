/*
 * Checks shortcuts and the magic gestures built on them: display text, JSON in and out, conversion
 * of key codes, equality and copying. A gesture derives its label and keys from its action, its
 * modifier bits and the bound platform, both when it is read and when a setter changes it. The
 * table tests therefore bind an environment for each case before they build the entity. Keys are
 * groups of strings or numeric key codes, and conversion turns the codes into strings through the
 * bound key map.
 */
#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tests/entity_fixture.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_magic_gesture.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_shortcut.h"

namespace app::runtime_system {
namespace {

using testing::json;
using testing::text;

class ShortcutGestureTest : public testing::EntityTest {};

// Keys in a group are joined with "+" on Windows and with nothing elsewhere, and groups are parted
// by a space. So {"ctrl", "c"}, {"v"} gives "ctrl+C V" or "ctrlC V". Only one-character keys are
// upper-cased, counted in characters and not bytes, as "é" becoming "É" shows. An empty first
// group still gets its space, which gives " A".
TEST_F(ShortcutGestureTest, DisplayStringJoinsKeysByPlatformAndUpperCasesSingleCharacters) {
  struct Case {
    std::uint32_t platform;
    std::optional<TRShortcutKeys> keys;
    std::string display;
  };
  const Case cases[] = {
      {kTRWorkspacePlatformWindows, TRShortcutKeys{{"ctrl", "c"}, {"v"}}, "ctrl+C V"},
      {kTRWorkspacePlatformMac, TRShortcutKeys{{"ctrl", "c"}, {"v"}}, "ctrlC V"},
      {0, TRShortcutKeys{{"ctrl", "c"}, {"v"}}, "ctrlC V"},
      {kTRWorkspacePlatformMac, TRShortcutKeys{{"\u2318", "\u00e9", "["}}, "\u2318\u00c9["},
      {kTRWorkspacePlatformWindows, TRShortcutKeys{{}, {"a"}}, " A"},
      {kTRWorkspacePlatformWindows, TRShortcutKeys{{std::int64_t{8}, "x"}}, "8+X"},
      {kTRWorkspacePlatformWindows, TRShortcutKeys{}, ""},
      {kTRWorkspacePlatformWindows, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // No key map is bound, and key code 8 is shown as the number itself.
    setEnvironment(c.platform, nullptr);
    EXPECT_EQ(TRRuntimeShortcut::displayStringForKeys(c.keys), c.display) << c.platform << " " << c.display;
  }
}

TEST_F(ShortcutGestureTest, LetterKeysAreOneLowerCaseAsciiLetter) {
  // "{" comes right after "z" in ASCII and tests the upper bound. "é" is a single character but
  // takes two bytes in UTF-8, so it is no ASCII letter.
  const std::pair<std::string_view, bool> cases[] = {
      {"a", true}, {"z", true}, {"A", false}, {"ab", false}, {"\u00e9", false}, {"", false}, {"1", false}, {"{", false},
  };
  for (const auto& [key, letter] : cases) EXPECT_EQ(TRRuntimeShortcut::isLetterKey(key), letter) << key;
}

// Members that were not read stay unset in memory and take their empty form only in the written
// JSON.
TEST_F(ShortcutGestureTest, ShortcutReadsNoneForMissingMembersAndWritesThemEmpty) {
  const TRRuntimeShortcut empty(json("{}"));
  EXPECT_FALSE(empty.label().has_value());
  EXPECT_FALSE(empty.keys().has_value());
  EXPECT_EQ(text(empty.coreJSONObject()), R"j({"keys":[],"label":""})j");
  // What is no key group or no key is left out; key codes stay numbers.
  const TRRuntimeShortcut mixed(json(R"j({"label":"Undo","keys":[["\u2318","z"],"x",[8,true,null,{}],[]]})j"));
  // The group [8,true,null,{}] shrinks to [8], and the group that was empty from the start is
  // kept. The command sign is read from its JSON escape but written as the character itself.
  EXPECT_EQ(text(mixed.coreJSONObject()), R"j({"keys":[["⌘","z"],[8],[]],"label":"Undo"})j");
}

// A key that starts with "l10n" but has no text comes back wrapped as "L10n(...)". The second key
// does have a text, "Eraser", yet is returned unchanged because it lacks that start.
TEST_F(ShortcutGestureTest, LocalizedLabelLooksUpOnlyL10nKeys) {
  EXPECT_EQ(TRRuntimeShortcut(std::string("l10n/none/here"), std::nullopt).localizedLabel(), "L10n(l10n/none/here)");
  EXPECT_EQ(TRRuntimeShortcut(std::string("sidebar/magicGesture/eraserTitle"), std::nullopt).localizedLabel(),
            "sidebar/magicGesture/eraserTitle");
  EXPECT_EQ(TRRuntimeShortcut().localizedLabel(), "");
}

TEST_F(ShortcutGestureTest, SeparatorIsMarkedByItsLabel) {
  // The separator has no keys, so its label alone sets it apart from other shortcuts.
  const auto separator = TRRuntimeShortcut::separatorShortcut();
  EXPECT_TRUE(TRRuntimeShortcut::isSeparatorShortcut(*separator));
  EXPECT_FALSE(TRRuntimeShortcut::isSeparatorShortcut(TRRuntimeShortcut(std::string("Undo"), std::nullopt)));
  EXPECT_EQ(text(separator->coreJSONObject()), R"j({"keys":[],"label":"com.tessaron.separator"})j");
}

// Code 8 maps to "e" and becomes "E", while code 9 is not in the map and becomes "". Without a key
// map, or without its normal part, every code becomes "": the other map holds "E" for 8 but is not
// consulted.
TEST_F(ShortcutGestureTest, KeyCodesConvertThroughTheNormalMapUpperCased) {
  struct Case {
    std::shared_ptr<const TRRuntimeKeymap> keymap;
    const char* in;
    bool needs;
    const char* out;
  };
  const auto noNormalMap = std::make_shared<const TRRuntimeKeymap>(std::nullopt, TRKeyMapping{{"8", "E"}});
  const Case cases[] = {
      {testing::fixtureKeymap(), R"j({"label":"a","keys":[[8,9]]})j", true, R"j({"keys":[["E",""]],"label":"a"})j"},
      {testing::fixtureKeymap(), R"j({"label":"a","keys":[[46],[4,"x"]]})j", true, R"j({"keys":[["="],["A",""]],"label":"a"})j"},
      {nullptr, R"j({"label":"a","keys":[[8,9]]})j", true, R"j({"keys":[["",""]],"label":"a"})j"},
      {noNormalMap, R"j({"label":"a","keys":[[8]]})j", true, R"j({"keys":[[""]],"label":"a"})j"},
      {testing::fixtureKeymap(), R"j({"label":"a","keys":[["e"]]})j", false, R"j({"keys":[["e"]],"label":"a"})j"},
      {testing::fixtureKeymap(), R"j({"label":"a"})j", false, R"j({"keys":[],"label":"a"})j"},
  };
  for (const auto& c : cases) {
    setEnvironment(kTRWorkspacePlatformMac, c.keymap);
    TRRuntimeShortcut shortcut(json(c.in));
    EXPECT_EQ(shortcut.needsConversionToV3(), c.needs) << c.in;
    // Conversion runs only when a key code is present. It looks up every key as a code, so "x"
    // beside code 4 ends as "", while the lone "e" in a later case is left as it is.
    if (shortcut.needsConversionToV3()) shortcut.convertToV3();
    EXPECT_EQ(text(shortcut.coreJSONObject()), c.out) << c.in;
    // Converted keys are all strings, even the empty ones, so a second conversion is never asked
    // for.
    EXPECT_FALSE(shortcut.needsConversionToV3()) << c.in;
  }
}

TEST_F(ShortcutGestureTest, GestureLabelAndKeysAreDerivedFromActionAndModifiers) {
  struct Case {
    std::uint32_t platform;
    const char* in;
    const char* out;
  };
  // Modifiers are bits: 10 is 2 + 8 and gives two names, 30 is 2 + 4 + 8 + 16 and gives four on
  // Windows. With platform 0 only two of those four have a name, and the bits 1 and 32 give none
  // in these cases. Modifiers reach the label and keys only with action 5, so action 3 with
  // modifier 4 has no keys. Action 6 gives an empty label, and the label that was read is dropped.
  const Case cases[] = {
      // What was read as label and keys is replaced.
      {kTRWorkspacePlatformMac, R"j({"label":"Mine","keys":[["x"]],"action":3,"modifier_key":4})j",
       R"j({"action":3,"color_enabled":false,"keys":[],"label":"Right click","modifier_key":4})j"},
      {kTRWorkspacePlatformMac, R"j({"action":5,"modifier_key":10})j",
       R"j({"action":5,"color_enabled":false,"keys":[["⌘","⇧"]],"label":"Modifier keys (⌘,⇧)","modifier_key":10})j"},
      {kTRWorkspacePlatformWindows, R"j({"action":5,"modifier_key":10})j",
       R"j({"action":5,"color_enabled":false,"keys":[["Alt","⇧"]],"label":"Modifier keys (Alt,⇧)","modifier_key":10})j"},
      {kTRWorkspacePlatformWindows, R"j({"action":5,"modifier_key":30})j",
       R"j({"action":5,"color_enabled":false,"keys":[["Alt","Win","⇧","⌃"]],"label":"Modifier keys (Alt,Win,⇧,⌃)","modifier_key":30})j"},
      {0, R"j({"action":5,"modifier_key":30})j",
       R"j({"action":5,"color_enabled":false,"keys":[["⇧","⌃"]],"label":"Modifier keys (⇧,⌃)","modifier_key":30})j"},
      {kTRWorkspacePlatformMac, R"j({"action":5,"modifier_key":1})j",
       R"j({"action":5,"color_enabled":false,"keys":[],"label":"Modifier keys","modifier_key":1})j"},
      {kTRWorkspacePlatformMac, R"j({"action":5,"modifier_key":32})j",
       R"j({"action":5,"color_enabled":false,"keys":[],"label":"Modifier keys","modifier_key":32})j"},
      {kTRWorkspacePlatformMac, R"j({})j",
       R"j({"action":0,"color_enabled":false,"keys":[],"label":"Off","modifier_key":0})j"},
      {kTRWorkspacePlatformMac, R"j({"action":6,"label":"Kept?"})j",
       R"j({"action":6,"color_enabled":false,"keys":[],"label":"","modifier_key":0})j"},
      {kTRWorkspacePlatformMac, R"j({"action":1,"color":"00FF00","color_enabled":true})j",
       R"j({"action":1,"color":"00FF00","color_enabled":true,"keys":[],"label":"Eraser","modifier_key":0})j"},
  };
  for (const auto& c : cases) {
    // The platform must be bound before the gesture is built, because the constructor already
    // derives the modifier names from it.
    setEnvironment(c.platform, nullptr);
    const TRRuntimeMagicGesture gesture(json(c.in));
    EXPECT_EQ(text(gesture.coreJSONObject()), c.out) << c.in;
    // Deriving the label and keys while reading does not count as a change.
    EXPECT_FALSE(gesture.isDirty()) << c.in;
  }
}

// Both setters derive the label and keys again at once, so no separate refresh is needed. The line
// preview depends on the action and on the colour being enabled: action 2 gives none, action 5
// does.
TEST_F(ShortcutGestureTest, GestureChangesRederiveAndMarkItDirtyCopiesStartClean) {
  TRRuntimeMagicGesture gesture(json(R"j({"action":2,"color":"112233","color_enabled":true})j"));
  EXPECT_FALSE(gesture.shouldDisplayLinePreview());  // hover never previews
  gesture.setAction(5);
  EXPECT_TRUE(gesture.isDirty());
  EXPECT_TRUE(gesture.shouldDisplayLinePreview());
  // No modifier is set yet, so the label has no bracketed list.
  EXPECT_EQ(gesture.label(), "Modifier keys");
  gesture.setModifierKey(kTRModifierKeyControl);
  EXPECT_EQ(gesture.label(), "Modifier keys (\u2303)");
  EXPECT_EQ(gesture.keys(), (TRShortcutKeys{{"\u2303"}}));

  const auto copy = gesture.copyGesture();
  // The copy takes over the content but not the mark, although the gesture it came from is still
  // dirty.
  EXPECT_FALSE(copy->isDirty());
  EXPECT_EQ(text(copy->coreJSONObject()), text(gesture.coreJSONObject()));
  // A setter outside the derived members marks the gesture as well, and turning the colour off
  // ends the preview.
  copy->setColorEnabled(false);
  EXPECT_TRUE(copy->isDirty());
  EXPECT_FALSE(copy->shouldDisplayLinePreview());
}

TEST_F(ShortcutGestureTest, EqualityComparesLabelAndKeysNotColour) {
  TRRuntimeMagicGesture red(json(R"j({"action":3,"color":"FF0000","color_enabled":true})j"));
  TRRuntimeMagicGesture blue(json(R"j({"action":3,"color":"0000FF"})j"));
  EXPECT_TRUE(red == blue);
  // Another action brings another derived label, and that is what breaks the equality.
  blue.setAction(4);
  EXPECT_FALSE(red == blue);
  // A plain shortcut with the derived label and keys equals the gesture.
  EXPECT_TRUE(TRRuntimeShortcut(std::string("Right click"), std::nullopt) == red);
  // A gesture without modifier names has unset keys, not an empty list. Equality tells the two
  // apart, although both are written as [].
  EXPECT_FALSE(TRRuntimeShortcut(std::string("Right click"), TRShortcutKeys{}) == red);
}

// The copy is made through a pointer to the base class, so it has to be virtual to bring back a
// gesture with its modifier instead of a bare shortcut.
TEST_F(ShortcutGestureTest, CopyKeepsTheClass) {
  const std::shared_ptr<TRRuntimeShortcut> gesture = std::make_shared<TRRuntimeMagicGesture>(5, kTRModifierKeyShift);
  const auto copy = gesture->copy();
  ASSERT_NE(std::dynamic_pointer_cast<TRRuntimeMagicGesture>(copy), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<TRRuntimeMagicGesture>(copy)->modifierKey(), kTRModifierKeyShift);
  const auto plain = TRRuntimeShortcut::shortcutWithIdentifier("ignored", "Undo", {{"z"}})->copy();
  EXPECT_EQ(std::dynamic_pointer_cast<TRRuntimeMagicGesture>(plain), nullptr);
  EXPECT_EQ(plain->label(), "Undo");
}

}  // namespace
}  // namespace app::runtime_system
