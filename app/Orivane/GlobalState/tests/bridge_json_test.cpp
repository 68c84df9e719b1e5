// The JSON bridge: what the top-level rule lets through, errors through the optional
// out-parameter, the nullable form and a typed object's way out and back.
#include <gtest/gtest.h>

#include <string>

#include "app/Orivane/GlobalState/bridge_json.h"
#include "app/Orivane/GlobalState/gesture_values.h"

namespace app::orivane {
namespace {

using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

TEST(BridgeJsonTest, ObjectAndReturnErrorTakesOnlyContainers) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The refusals have two causes: "{" is not complete JSON, while 5, null and "Left" are valid
  // JSON but not an object or array at the top level.
  const Case cases[] = {{"{}", true}, {"[1,\"a\",null]", true}, {"5", false}, {"{", false}, {"null", false}, {"\"Left\"", false}};
  for (const auto& c : cases) {
    QXError error;
    auto value = BridgeJson::initWithString(c.text)->objectAndReturnError(&error);
    EXPECT_EQ(value.has_value(), c.accepted) << c.text;
    // The description doubles as the failure flag: it stays empty exactly when a value came back.
    EXPECT_EQ(error.description.empty(), c.accepted) << c.text;
    // Without an out-parameter the failure is only the missing result.
    EXPECT_EQ(BridgeJson::initWithString(c.text)->objectAndReturnError().has_value(), c.accepted);
  }
  EXPECT_EQ(*BridgeJson::initWithString("{}")->objectAndReturnError(), Value(Object{}));
}

TEST(BridgeJsonTest, InitWithObjectRefusesBareValues) {
  QXError error;
  // The same container rule holds on the way in, so a bare string or number gives no bridge
  // object, with or without an out-parameter.
  EXPECT_FALSE(BridgeJson::initWithObject(Value("Left"), &error));
  EXPECT_FALSE(error.description.empty());
  EXPECT_FALSE(BridgeJson::initWithObject(Value(5)));
  auto json = BridgeJson::initWithObject(Value(Object{{"Other", Value(7)}}));
  ASSERT_TRUE(json);
  EXPECT_EQ(json->string(), R"({"Other":7})");
}

TEST(BridgeJsonTest, BytesAreKeptUnchecked) {
  // The byte 0xFF cannot occur in UTF-8. `data()` returns it as given, while `string()` shows
  // U+FFFD, the bytes EF BF BD, in its place.
  auto json = BridgeJson::initWithData("\xff{");
  EXPECT_EQ(json->data(), "\xff{");
  EXPECT_EQ(json->string(), "\xEF\xBF\xBD{");
  json->setData("5");
  EXPECT_FALSE(json->objectAndReturnError());
  // A bare number is still good for a typed read.
  EXPECT_EQ(sorvik_utils::json::decode_from<std::uint8_t>(json->data()).value(), 5);
}

TEST(BridgeJsonTest, TypedReadsReportThroughTheOutParameter) {
  QXError error;
  EXPECT_FALSE(ShortcutsCycle::initWithJson(*BridgeJson::initWithString("{"), &error));
  EXPECT_EQ(error.domain, kBridgeCodingErrorDomain);
  EXPECT_EQ(error.code, kBridgeDecodingErrorCode);
  // "Other" has a payload, so its bare name is refused.
  EXPECT_FALSE(BridgeMouseButton::initWithJson(*BridgeJson::initWithString("\"Other\"")));
  // The nullable form excuses a null, not an incomplete object: here `keys` is missing and the
  // read fails.
  EXPECT_FALSE(AppShortcut::nullableWithJson(*BridgeJson::initWithString(R"({"label":"A"})")));
}

TEST(BridgeJsonTest, NullableForms) {
  // Two levels are kept apart: a failed read gives no result at all, while a JSON null gives a
  // result whose `object()` is empty.
  auto none = ShortcutsCycle::nullableWithJson(*BridgeJson::initWithString("null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->object());
  EXPECT_EQ(none->jsonText().value(), "null");

  auto cycle = ShortcutsCycle::nullableWithJson(*BridgeJson::initWithString("{}"));
  ASSERT_TRUE(cycle && cycle->object());
  // `object()` is not typed as the cycle, so the cast also proves which class was built.
  auto typed = std::dynamic_pointer_cast<ShortcutsCycle>(cycle->object());
  ASSERT_TRUE(typed);
  EXPECT_FALSE(typed->first());
  EXPECT_FALSE(typed->second());
  // Members absent from the input are written out as explicit nulls.
  EXPECT_EQ(cycle->jsonText().value(), R"({"first":null,"second":null})");
}

TEST(BridgeJsonTest, LeftButtonIsABareString) {
  // The typed way out may produce a bare string, although `objectAndReturnError` refuses that same
  // JSON further down. The typed read back still takes it.
  auto json = BridgeMouseButton::left()->jsonAndReturnError();
  ASSERT_TRUE(json);
  EXPECT_EQ(json->string(), "\"Left\"");
  auto back = BridgeMouseButton::initWithJson(*json);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type(), BridgeMouseButtonVariant::Left);
  QXError error;
  EXPECT_FALSE(json->objectAndReturnError(&error));
  EXPECT_FALSE(error.description.empty());

  // Nested in an action it converts.
  auto action = BridgePencilGestureAction::initWithMouseButtonClick(*BridgeMouseButton::left());
  auto object = action->jsonAndReturnError()->objectAndReturnError();
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, Value(Object{{"MouseButtonClick", Value("Left")}}));
}

TEST(BridgeJsonTest, ProfileMemberRoundTrip) {
  // `second` is left out on purpose: the last check expects it back as an explicit null, so the
  // round trip fills in the member.
  const Value member(Object{{"Shortcuts", Value(Object{{"first", Value(Object{{"label", Value("Undo")},
                                                                                 {"keys", Value(sorvik_utils::json::Array{})}})}})}});
  auto json = BridgeJson::initWithObject(member);
  ASSERT_TRUE(json);
  auto action = BridgePencilGestureAction::initWithJson(*json);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->shortcuts()->first()->label(), "Undo");
  auto out = action->jsonAndReturnError()->objectAndReturnError();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->as_object()->at("Shortcuts").as_object()->at("second"), Value(nullptr));
}

}  // namespace
}  // namespace app::orivane
