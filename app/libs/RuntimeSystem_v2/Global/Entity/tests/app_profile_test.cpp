/*
 * Checks an app's profile of gestures, taps, shortcuts and quick keys: reading and writing JSON,
 * conversion of old key codes, copying, and slot access from two threads. Written profiles are
 * compared as exact text, with kEmptyProfile as the baseline for whatever is unset. Squeeze
 * actions get a scripted subclass so that encoding failures can be forced, and the last test
 * covers the dictionary that maps app identifiers to profiles.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tests/entity_fixture.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app_profile.h"

namespace app::runtime_system {
namespace {

using app::orivane::BridgeJson;
using app::orivane::BridgePencilGestureAction;
using framework::foundation::QXLogLevel;
using testing::json;
using testing::text;
using testing::Value;

class AppProfileTest : public testing::EntityTest {};

// Unset members take three forms here: the lists are empty arrays, the two tap shortcuts are
// shortcut objects with no keys and an empty label, and the gestures, double-tap shortcuts and
// squeeze action are null. Members stand in name order, so a new one must be inserted at its
// sorted place.
constexpr const char* kEmptyProfile =
    R"j({"apple_pencil_double_tap_enabled":false,"apple_pencil_double_tap_shortcut_1":null,)j"
    R"j("apple_pencil_double_tap_shortcut_2":null,"apple_pencil_squeeze_action":null,"custom_quick_keys":[],)j"
    R"j("modifiers_quick_keys_state":{"control":false,"os_1":false,"os_2":false,"shift":false},)j"
    R"j("one_finger_magic_gesture":null,"one_finger_tap_enabled":false,"one_finger_tap_feedback_enabled":false,)j"
    R"j("one_finger_tap_modifier_keys":0,"sidebar_shortcuts":[],"three_finger_magic_gesture":null,)j"
    R"j("three_finger_tap_enabled":false,"three_finger_tap_shortcut":{"keys":[],"label":""},)j"
    R"j("two_finger_magic_gesture":null,"two_finger_tap_enabled":false,"two_finger_tap_shortcut":{"keys":[],"label":""}})j";

TEST_F(AppProfileTest, AnEmptyObjectWritesAllSeventeenMembers) {
  const TRRuntimeAppProfile profile(json("{}"));
  const Value written = profile.coreJSONObject();
  EXPECT_EQ(written.as_object()->size(), 17u);
  EXPECT_EQ(text(written), kEmptyProfile);
  // A default-made profile and one read from an empty object must be written identically.
  EXPECT_EQ(text(TRRuntimeAppProfile().coreJSONObject()), kEmptyProfile);
  // The lists are held as none although they are written as [], so the written form does not tell
  // an unset list from an empty one.
  EXPECT_FALSE(profile.sidebarShortcuts.get().has_value());
  EXPECT_FALSE(profile.customQuickKeys.get().has_value());
}

TEST_F(AppProfileTest, NullableMembersReadNoneFromNullOrMissingAndWriteNull) {
  const char* nulls = R"j({"one_finger_magic_gesture":null,"two_finger_magic_gesture":null,)j"
                      R"j("three_finger_magic_gesture":null,"apple_pencil_double_tap_shortcut_1":null,)j"
                      R"j("apple_pencil_double_tap_shortcut_2":null,"apple_pencil_squeeze_action":null,)j"
                      R"j("two_finger_tap_shortcut":null,"three_finger_tap_shortcut":null})j";
  const TRRuntimeAppProfile profile(json(nulls));
  for (auto slot : {TRMagicGestureSlot::OneFinger, TRMagicGestureSlot::TwoFinger, TRMagicGestureSlot::ThreeFinger}) {
    // The nullable getter shows the profile's own slot, whereas magicGesture can fall back to a
    // global default; both are null here because there is no default to fall back to.
    EXPECT_EQ(profile.nullableMagicGesture(slot), nullptr);
    EXPECT_EQ(profile.magicGesture(slot), nullptr);  // the global defaults are empty
    EXPECT_TRUE(profile.nullableMagicGestureCoreJSONObject(slot).is_null());
  }
  EXPECT_EQ(profile.applePencilDoubleTapShortcut1.get(), nullptr);
  EXPECT_EQ(profile.applePencilSqueeze.get(), nullptr);
  // The tap shortcuts are always there.
  ASSERT_NE(profile.twoFingerTapShortcut.get(), nullptr);
  // A null tap shortcut is read as a shortcut without a label. The label is none in memory and
  // turns into empty text only when written.
  EXPECT_FALSE(profile.twoFingerTapShortcut.get()->label().has_value());
  EXPECT_EQ(text(profile.coreJSONObject()), kEmptyProfile);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AppProfileTest, MembersRoundTripInTheirForms) {
  // Already compact and in name order, so the output can be compared with it byte for byte. The
  // two-finger gesture has no color member and none may be added on writing; the empty key group
  // inside the squeeze action must survive as well.
  const char* full =
      R"j({"apple_pencil_double_tap_enabled":true,"apple_pencil_double_tap_shortcut_1":{"keys":[["⌘","z"]],"label":"Undo"},)j"
      R"j("apple_pencil_double_tap_shortcut_2":null,)j"
      R"j("apple_pencil_squeeze_action":{"Shortcuts":{"first":{"keys":[["⌘","z"],[]],"label":"Undo"},"second":null}},)j"
      R"j("custom_quick_keys":[{"keys":[["b"]],"label":"Brush"}],)j"
      R"j("modifiers_quick_keys_state":{"control":true,"os_1":false,"os_2":true,"shift":false},)j"
      R"j("one_finger_magic_gesture":{"action":1,"color":"00FF00","color_enabled":true,"keys":[],"label":"Eraser","modifier_key":0},)j"
      R"j("one_finger_tap_enabled":true,"one_finger_tap_feedback_enabled":true,"one_finger_tap_modifier_keys":24,)j"
      R"j("sidebar_shortcuts":[{"keys":[["⇧","⌘","z"]],"label":"Redo"},{"keys":[],"label":"com.tessaron.separator"}],)j"
      R"j("three_finger_magic_gesture":null,"three_finger_tap_enabled":true,"three_finger_tap_shortcut":{"keys":[["⌘","y"]],"label":"Redo"},)j"
      R"j("two_finger_magic_gesture":{"action":5,"color_enabled":false,"keys":[["⌘"]],"label":"Modifier keys (⌘)","modifier_key":2},)j"
      R"j("two_finger_tap_enabled":false,"two_finger_tap_shortcut":{"keys":[["⌘","z"]],"label":"Undo"}})j";
  const TRRuntimeAppProfile profile(json(full));
  EXPECT_EQ(text(profile.coreJSONObject()), full);
  EXPECT_EQ(text(profile.copy()->coreJSONObject()), full);
  EXPECT_EQ(profile.modifiersQuickKeysState.get()->description(), "shift: 0, control: 1, os1: 0, os2: 1");
  ASSERT_NE(profile.applePencilSqueeze.get(), nullptr);
  // The variant is checked separately, because equal text alone would not show that the action was
  // decoded to the right kind.
  EXPECT_EQ(profile.applePencilSqueeze.get()->type(), app::orivane::BridgePencilGestureActionVariant::Shortcuts);
  EXPECT_TRUE(log.lines().empty());
}

// A squeeze action whose JSON form is given, or fails with the given error.
class ScriptedSqueeze final : public BridgePencilGestureAction {
 public:
  // The base needs some action to be built with, and a left click serves; it does not affect the
  // result, since the override below answers from json_ alone.
  explicit ScriptedSqueeze(std::shared_ptr<BridgeJson> json)
      : BridgePencilGestureAction({app::orivane::MouseButton::left()}), json_(std::move(json)) {}
  std::shared_ptr<BridgeJson> jsonAndReturnError(platform::foundation::QXError* error) const override {
    // The error is filled in only on failure and only when the caller passed a place for it.
    if (!json_ && error) *error = {"Scripted", 7, "no data"};
    return json_;
  }

 private:
  std::shared_ptr<BridgeJson> json_;
};

TEST_F(AppProfileTest, SqueezeFailuresLogTheirErrorAndGiveNone) {
  struct Case {
    const char* name;
    std::optional<std::string> member;  // read from this JSON text, else written from `action`
    std::shared_ptr<BridgePencilGestureAction> action;
    std::string logged;
  };
  // The first two rows fail while the member is read, the last two while the action is written. In
  // the last one the data is valid JSON, but a string where an object is expected.
  const Case cases[] = {
      {"not an object", "5", nullptr, "failed to get JSON data from object 5: Error Domain=QXJSONSerialization Code=3840"},
      {"no variant", R"({"Nope":1})", nullptr,
       "failed to decode BridgePencilGestureAction from JSON: Error Domain=BridgeCoding Code=4864"},
      {"no data", std::nullopt, std::make_shared<ScriptedSqueeze>(nullptr),
       R"(failed to encode object into JSON data: Error Domain=Scripted Code=7 "no data")"},
      {"data no object", std::nullopt, std::make_shared<ScriptedSqueeze>(BridgeJson::initWithString(R"("Left")")),
       "failed to get object from JSON data: Error Domain=QXJSONSerialization Code=3840"},
  };
  for (const auto& c : cases) {
    // Each row must log exactly one line, so lines from the row before have to go first.
    log.clear();
    auto profile = std::make_shared<TRRuntimeAppProfile>();
    if (c.member) {
      profile = std::make_shared<TRRuntimeAppProfile>(json(R"({"apple_pencil_squeeze_action":)" + *c.member + "}"));
      // A failed read leaves the slot empty. The write below then finds nothing to encode and adds
      // no second line.
      EXPECT_EQ(profile->applePencilSqueeze.get(), nullptr) << c.name;
    } else {
      profile->applePencilSqueeze.set(c.action);
    }
    // For the rows with an action, this write is what triggers the failure, so it must come before
    // the log is read.
    EXPECT_TRUE(profile->coreJSONObject().as_object()->at("apple_pencil_squeeze_action").is_null()) << c.name;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, QXLogLevel::Error) << c.name;
    // Only the beginning is compared, which leaves the rest of the error's wording free.
    EXPECT_TRUE(lines[0].message.starts_with(c.logged)) << c.name << ": " << lines[0].message;
  }
}

TEST_F(AppProfileTest, ConversionCoversListsAndTapShortcutsOnly) {
  // Numbers in `keys` are old key codes. They appear in both lists, in both tap shortcuts and in
  // one double-tap shortcut, which conversion is expected to leave alone.
  const char* old = R"j({"sidebar_shortcuts":[{"label":"E","keys":[[8]]}],"custom_quick_keys":[{"label":"A","keys":[[4]]}],)j"
                    R"j("two_finger_tap_shortcut":{"label":"Eq","keys":[[46]]},"three_finger_tap_shortcut":{"label":"x","keys":[[9]]},)j"
                    R"j("apple_pencil_double_tap_shortcut_1":{"label":"p","keys":[[4]]}})j";
  TRRuntimeAppProfile profile(json(old));
  EXPECT_TRUE(profile.needsConversionToV3());
  profile.convertToV3();
  // False although the double-tap shortcut still holds code 4: the check covers the same members
  // as the conversion, so converting once is enough.
  EXPECT_FALSE(profile.needsConversionToV3());
  const Value written = profile.coreJSONObject();
  const auto& members = *written.as_object();
  // Codes are replaced in place and the grouping stays: [[8]] becomes [["E"]]. Code 9 ends up as
  // empty text in the tap shortcut below, not as a removed key.
  EXPECT_EQ(text(members.at("sidebar_shortcuts")), R"([{"keys":[["E"]],"label":"E"}])");
  EXPECT_EQ(text(members.at("custom_quick_keys")), R"([{"keys":[["A"]],"label":"A"}])");
  EXPECT_EQ(text(members.at("two_finger_tap_shortcut")), R"({"keys":[["="]],"label":"Eq"})");
  EXPECT_EQ(text(members.at("three_finger_tap_shortcut")), R"({"keys":[[""]],"label":"x"})");
  EXPECT_EQ(text(members.at("apple_pencil_double_tap_shortcut_1")), R"({"keys":[[4]],"label":"p"})");

  // A key code only in a double-tap shortcut needs no conversion.
  EXPECT_FALSE(TRRuntimeAppProfile(json(R"({"apple_pencil_double_tap_shortcut_2":{"keys":[[4]]}})")).needsConversionToV3());
}

TEST_F(AppProfileTest, CopySharesListShortcutsAndCopiesTheRest) {
  TRRuntimeAppProfile profile(json(R"j({"sidebar_shortcuts":[{"label":"a","keys":[]}],"one_finger_magic_gesture":{"action":1},)j"
                                   R"j("two_finger_tap_shortcut":{"label":"t"},"apple_pencil_squeeze_action":{"MouseButtonClick":"Right"}})j"));
  const auto copy = profile.copy();
  // Equal pointers: the copy's list holds the same shortcut object, so changing that shortcut
  // through one profile shows in the other. The members compared below are separate objects.
  EXPECT_EQ(copy->sidebarShortcuts.get()->at(0), profile.sidebarShortcuts.get()->at(0));
  EXPECT_NE(copy->oneFingerMagicGesture(), profile.oneFingerMagicGesture());
  EXPECT_NE(copy->twoFingerTapShortcut.get(), profile.twoFingerTapShortcut.get());
  EXPECT_NE(copy->applePencilSqueeze.get(), profile.applePencilSqueeze.get());
  EXPECT_NE(copy->modifiersQuickKeysState.get(), profile.modifiersQuickKeysState.get());
  // Changes the copy's gesture to show that the original keeps its action of 1.
  copy->oneFingerMagicGesture()->setAction(3);
  EXPECT_EQ(profile.oneFingerMagicGesture()->action(), 1u);
}

TEST_F(AppProfileTest, GestureSlotsAreReplacedAndReadWholeFromSeveralThreads) {
  TRRuntimeAppProfile profile;
  // The profile is declared before the thread and so outlives it: the jthread joins in its
  // destructor, which runs first when the test ends.
  std::jthread writer([&] {
    for (std::uint32_t i = 0; i < 2000; ++i) {
      // Actions stay within 0 to 5, so a reader that sees 6 or more has not read a whole gesture.
      profile.setMagicGesture(TRMagicGestureSlot::TwoFinger, std::make_shared<TRRuntimeMagicGesture>(i % 6, 0));
      profile.setMagicGesture(TRMagicGestureSlot::OneFinger, nullptr);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // The local pointer keeps the gesture alive while it is checked, even if the writer replaces
    // the slot in the meantime.
    if (auto gesture = profile.twoFingerMagicGesture()) {
      EXPECT_LT(gesture->action(), 6u);
    }
    // The one-finger slot starts empty and is only ever set to null, so no read may find an object
    // there.
    EXPECT_FALSE(profile.nullableMagicGestureCoreJSONObject(TRMagicGestureSlot::OneFinger).as_object());
  }
}

TEST_F(AppProfileTest, DictionaryMapsIdentifiersToProfiles) {
  TRAppProfilesDictionary map(json(R"({"org.krita":{"one_finger_tap_enabled":true},"bad":3,"null":null})"));
  ASSERT_EQ(map.profiles.size(), 1u);  // members that are no profile object are left out
  ASSERT_NE(map["org.krita"], nullptr);
  EXPECT_TRUE(map.objectForKey("org.krita")->oneFingerTapEnabled);
  EXPECT_EQ(map.objectForKey("bad"), nullptr);

  const auto copy = map.copy();
  copy->setObject(std::make_shared<TRRuntimeAppProfile>(), "com.other");
  copy->removeObjectForKey("org.krita");
  // Removing an identifier that is not there must have no effect.
  copy->removeObjectForKey("never.there");
  // The edits went to the copy's own map, so the original keeps its one entry. The copy went from
  // one to two and back to one.
  EXPECT_EQ(map.profiles.size(), 1u);
  EXPECT_EQ(copy->profiles.size(), 1u);
  EXPECT_EQ(map.copy()->objectForKey("org.krita"), map.objectForKey("org.krita"));  // profiles are shared
  // The added profile is untouched, so it must be written in the full empty form under its
  // identifier.
  EXPECT_EQ(text(copy->coreJSONObject()), std::string(R"({"com.other":)") + kEmptyProfile + "}");
}

}  // namespace
}  // namespace app::runtime_system
