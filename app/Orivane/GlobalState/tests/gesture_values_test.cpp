// The gesture-action values: the tagged-enum rule case by case, byte for byte, the shortcut
// records, the variant codes and what copies share.
#include <gtest/gtest.h>

#include <string>

#include "app/Orivane/GlobalState/gesture_values.h"

namespace app::orivane {
namespace {

namespace json = sorvik_utils::json;

// In these raw strings the backslashes are part of the message: a payload variant's inner quotes
// are escaped, as `mismatch_text` writes them.
constexpr const char* kButtonMismatch =
    R"(Expected one of the following: ["Left", "Right", "Middle", "{ \"Other\": <UInt8> }"])";
constexpr const char* kActionMismatch =
    R"(Expected one of the following: ["{ \"MouseButtonClick\": <MouseButton> }", "{ \"Shortcuts\": <ShortcutsCycle> }"])";

// Reads `text` and writes it back: the written text, or the failure message.
template <typename T>
std::string round_trip(const std::string& text) {
  auto v = json::decode_from<T>(text);
  if (!v) return "error: " + v.error().message;
  return json::encode(*v).value();
}

TEST(GestureValuesTest, MouseButtonForms) {
  struct Case {
    const char* json;
    std::string expected;  // the written text or "error: <message>"
  };
  // {"Other":3,"Color":1} passes because `Color` names no variant and is dropped. {"Left":null}
  // fails because Left takes no payload, and {"Other":3,"Left":1} because two variants are named.
  // With 256 the variant is found, so the u8 range error comes through in place of the list of
  // variants.
  const Case cases[] = {
      {R"("Left")", R"("Left")"},
      {R"("Right")", R"("Right")"},
      {R"("Middle")", R"("Middle")"},
      {R"({"Other": 7})", R"({"Other":7})"},
      {R"({"Other":3,"Color":1})", R"({"Other":3})"},
      {R"("Other")", std::string("error: ") + kButtonMismatch},
      {R"("left")", std::string("error: ") + kButtonMismatch},
      {R"({"Left":null})", std::string("error: ") + kButtonMismatch},
      {R"({"Other":3,"Left":1})", std::string("error: ") + kButtonMismatch},
      {R"({})", std::string("error: ") + kButtonMismatch},
      {R"([])", std::string("error: ") + kButtonMismatch},
      {R"(5)", std::string("error: ") + kButtonMismatch},
      {R"(null)", std::string("error: ") + kButtonMismatch},
      {R"({"Other":256})", "error: invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<MouseButton>(c.json), c.expected) << c.json;
  EXPECT_NE(round_trip<MouseButton>(R"({"Other":"x"})").find("expected u8"), std::string::npos);
}

TEST(GestureValuesTest, MismatchIsAtTheValuesPlace) {
  // Where the reader places its own refusal of the same value.
  auto reference = json::decode_from<std::vector<int>>("\n  {}");
  ASSERT_FALSE(reference);
  auto v = json::decode_from<PencilGestureAction>("\n  {}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().line, 2u);
  EXPECT_EQ(v.error().column, reference.error().column);
}

TEST(GestureValuesTest, PencilGestureActionForms) {
  struct Case {
    const char* json;
    std::string expected;
  };
  // Which list an error shows tells how deep the read got: {"MouseButtonClick":"Other"} matches
  // the action variant and then fails in its payload, so the button's list is reported. The
  // accepted shortcuts case gives `keys` before `label` and `second` before `first`, and is
  // written back in declared order.
  const Case cases[] = {
      {R"({"MouseButtonClick":"Right"})", R"({"MouseButtonClick":"Right"})"},
      {R"({"MouseButtonClick":{"Other":4}})", R"({"MouseButtonClick":{"Other":4}})"},
      {R"({"Shortcuts":{}})", R"({"Shortcuts":{"first":null,"second":null}})"},
      {R"({"Shortcuts":{"second":{"keys":[["cmd","z"],[]],"label":"Undo"},"first":null}})",
       R"({"Shortcuts":{"first":null,"second":{"label":"Undo","keys":[["cmd","z"],[]]}}})"},
      {R"("MouseButtonClick")", std::string("error: ") + kActionMismatch},
      {R"("Shortcuts")", std::string("error: ") + kActionMismatch},
      {R"({})", std::string("error: ") + kActionMismatch},
      {R"([])", std::string("error: ") + kActionMismatch},
      {R"(5)", std::string("error: ") + kActionMismatch},
      {R"(null)", std::string("error: ") + kActionMismatch},
      {R"({"MouseButtonClick":"Right","Shortcuts":{}})", std::string("error: ") + kActionMismatch},
      {R"({"MouseButtonClick":"Other"})", std::string("error: ") + kButtonMismatch},
      {R"({"Shortcuts":{"first":{"label":"A"}}})", "error: missing field `keys`"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<PencilGestureAction>(c.json), c.expected) << c.json;
}

TEST(GestureValuesTest, AppShortcutNeedsBothMembers) {
  EXPECT_EQ(round_trip<AppShortcut>(R"({"label":"A"})"), "error: missing field `keys`");
  EXPECT_EQ(round_trip<AppShortcut>(R"({"keys":[]})"), "error: missing field `label`");
  EXPECT_EQ(round_trip<AppShortcut>(R"({"keys":[],"label":"A"})"), R"({"label":"A","keys":[]})");
  // `keys` is a list of lists of strings, so a flat "cmd" is refused. An empty outer list, as in
  // the case above, is accepted.
  EXPECT_FALSE(json::decode_from<AppShortcut>(R"({"label":"A","keys":["cmd"]})"));
  EXPECT_FALSE(json::decode_from<AppShortcut>(R"({"label":1,"keys":[]})"));
}

TEST(GestureValuesTest, VariantCodes) {
  // Codes follow the variant order from 0. The buttons have four variants, so 3 is the last valid
  // code and 4 gives none; the actions have two, so 2 gives none.
  EXPECT_EQ(bridgeMouseButtonVariant(3), BridgeMouseButtonVariant::Other);
  EXPECT_EQ(bridgeMouseButtonVariant(0), BridgeMouseButtonVariant::Left);
  EXPECT_FALSE(bridgeMouseButtonVariant(4));
  EXPECT_EQ(bridgePencilGestureActionVariant(1), BridgePencilGestureActionVariant::Shortcuts);
  EXPECT_FALSE(bridgePencilGestureActionVariant(2));

  auto a = BridgeMouseButton::left();
  auto b = BridgeMouseButton::left();
  // Two calls give two distinct objects, even for the same button.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->type(), BridgeMouseButtonVariant::Left);
  EXPECT_EQ(BridgeMouseButton::middle()->type(), BridgeMouseButtonVariant::Middle);
  EXPECT_EQ(BridgeMouseButton::initWithOther(9)->other(), 9);
  // Asking for a payload the variant doesn't have throws instead of giving a default.
  EXPECT_THROW((void)a->other(), std::logic_error);
}

TEST(GestureValuesTest, CopiesShareNothingAndShortcutsAreShared) {
  auto cycle = ShortcutsCycle::initWithFirst(AppShortcut::initWithLabel("Undo", {{"cmd", "z"}}), nullptr);
  auto action = BridgePencilGestureAction::initWithShortcuts(cycle);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->shortcuts(), cycle);
  // Set after the action was built, yet seen through it: the action holds the same cycle object,
  // not a snapshot.
  cycle->setSecond(AppShortcut::initWithLabel("Redo", {}));
  EXPECT_EQ(action->shortcuts()->second()->label(), "Redo");

  auto copy = action->copy();
  // The copy goes all the way down: the cycle and its shortcuts are new objects with equal
  // contents. The edits that follow therefore leave the original's label "Undo" and its second
  // shortcut in place.
  ASSERT_NE(copy->shortcuts(), cycle);
  ASSERT_NE(copy->shortcuts()->first(), cycle->first());
  EXPECT_EQ(copy->shortcuts()->first()->label(), "Undo");
  EXPECT_EQ(copy->shortcuts()->first()->keys(), cycle->first()->keys());
  copy->shortcuts()->first()->setLabel("Changed");
  copy->shortcuts()->setSecond(nullptr);
  EXPECT_EQ(cycle->first()->label(), "Undo");
  EXPECT_TRUE(cycle->second());

  auto click = BridgePencilGestureAction::initWithMouseButtonClick(*BridgeMouseButton::initWithOther(4));
  EXPECT_EQ(click->type(), BridgePencilGestureActionVariant::MouseButtonClick);
  EXPECT_EQ(click->copy()->mouseButtonClick()->other(), 4);
  // Unlike `shortcuts()`, which returned the very cycle passed in, each call here returns a
  // different object.
  EXPECT_NE(click->mouseButtonClick(), click->mouseButtonClick());
  EXPECT_THROW((void)click->shortcuts(), std::logic_error);
  // A null cycle gives no action, so the factory's result has to be tested before use.
  EXPECT_FALSE(BridgePencilGestureAction::initWithShortcuts(nullptr));
}

}  // namespace
}  // namespace app::orivane
