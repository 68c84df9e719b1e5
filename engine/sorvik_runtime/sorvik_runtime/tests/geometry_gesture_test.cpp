/*
 * Pins the exact JSON text of the geometry records and the magic-gesture types, in both
 * directions. Values go through encode and are compared as whole strings, so field order and
 * number formatting count; texts go through decode_ok or decode_failure, so the wording of each
 * error counts as well. The type names reported for these types are checked as plain strings too.
 * No store or node is involved and the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/gesture.h"
#include "sorvik_runtime/sorvik_runtime/store/types.h"

namespace sorvik_runtime::store {
namespace {

using testing::decode_failure;
using testing::decode_ok;
using testing::encode;
using types::Point;
using types::Rect;
using types::ScreenSize;
using types::Size;

// Float fields keep a decimal point even for whole numbers (3 becomes 3.0), while ScreenSize holds
// integers and is written without one.
TEST(Geometry, WrittenForms) {
  EXPECT_EQ(encode(Point{0, 0}), R"({"x":0.0,"y":0.0})");
  EXPECT_EQ(encode(Point{3, -1.5f}), R"({"x":3.0,"y":-1.5})");
  EXPECT_EQ(encode(Size{1920, 1080}), R"({"width":1920.0,"height":1080.0})");
  EXPECT_EQ(encode(Rect{10, 20, 300, 200}), R"({"x":10.0,"y":20.0,"width":300.0,"height":200.0})");
  EXPECT_EQ(encode(ScreenSize{1920, 1080}), R"({"width":1920,"height":1080})");
  EXPECT_EQ(encode(std::optional<Rect>{}), "null");
  EXPECT_EQ(encode(std::vector<Point>{{1, 2}, {3, 4}}), R"([{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}])");
  // Negative and zero sizes are stored as given.
  EXPECT_EQ(encode(Size{-1, 0}), R"({"width":-1.0,"height":0.0})");
}

// A record reads from an object, with its fields in any order, or from an array by position.
// Unknown fields such as "z" are skipped, and whole numbers are accepted for float fields.
TEST(Geometry, Reading) {
  EXPECT_EQ(decode_ok<Point>(R"({"y":2,"x":1})"), (Point{1, 2}));
  EXPECT_EQ(decode_ok<Point>("[1,2]"), (Point{1, 2}));
  EXPECT_EQ(decode_ok<Point>(R"({"x":1,"y":2,"z":3})"), (Point{1, 2}));
  EXPECT_EQ(decode_ok<Rect>("[1,2,3,4]"), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(decode_ok<ScreenSize>(R"({"width":1920,"height":1080})"), (ScreenSize{1920, 1080}));
  EXPECT_EQ(decode_ok<std::optional<Rect>>("null"), std::nullopt);
  EXPECT_EQ(decode_ok<std::optional<ScreenSize>>("null"), std::nullopt);
}

TEST(Geometry, Rejections) {
  struct Case {
    std::string text;
    std::string failure;
  };
  // Names match by case, so "X" counts as unknown and x is then missing. A repeated field is an
  // error here, unlike the profile map, which keeps the later entry. Too few array elements are
  // reported as a length, but too many as trailing characters.
  const Case points[] = {
      {R"({"x":1})", "missing field `y`"},
      {R"({"y":1})", "missing field `x`"},
      {R"({"x":1,"x":2,"y":3})", "duplicate field `x`"},
      {"[1]", "invalid length 1, expected struct Point with 2 elements"},
      {"[1,2,3]", "trailing characters"},
      {R"({"X":1,"y":2})", "missing field `x`"},
      {R"({"x":null,"y":2})", "invalid type: null, expected f32"},
      {"\"p\"", "invalid type: string \"p\", expected struct Point"},
  };
  for (const auto& c : points) EXPECT_EQ(decode_failure<Point>(c.text), c.failure) << c.text;

  // The written form of the number decides, not its value: 1920.0 is whole but is still refused as
  // floating point. -1 is an integer, so it fails as a value out of range rather than as a wrong
  // type.
  const Case screen_sizes[] = {
      {R"({"width":1920.5,"height":1080})", "invalid type: floating point `1920.5`, expected u64"},
      {R"({"width":1920.0,"height":1080})", "invalid type: floating point `1920.0`, expected u64"},
      {R"({"width":-1,"height":1080})", "invalid value: integer `-1`, expected u64"},
      {"[1]", "invalid length 1, expected struct ScreenSize with 2 elements"},
  };
  for (const auto& c : screen_sizes) EXPECT_EQ(decode_failure<ScreenSize>(c.text), c.failure) << c.text;

  EXPECT_EQ(decode_failure<Rect>("[1,2,3,4,5]"), "trailing characters");
  EXPECT_EQ(decode_failure<Rect>("[1,2,3]"), "invalid length 3, expected struct Rect with 4 elements");
  EXPECT_EQ(decode_failure<Size>("[1]"), "invalid length 1, expected struct Size with 2 elements");
  // An empty object does not stand for an absent optional as null does; it is read as the inner
  // record, which then reports its first missing field.
  EXPECT_EQ(decode_failure<std::optional<Rect>>("{}"), "missing field `x`");
  EXPECT_EQ(decode_failure<std::optional<ScreenSize>>("{}"), "missing field `width`");
}

// JSON has no number form for NaN, so encode_into returns a failure instead of writing a text that
// could not be read back.
TEST(Geometry, NonFinitePointIsRefusedByTheWriter) {
  std::string out;
  auto failure = sorvik_utils::json::encode_into(out, Point{std::numeric_limits<float>::quiet_NaN(), 0});
  EXPECT_TRUE(failure.has_value());
}

// name() gives the qualified name alone, and to_string() wraps it in its kind, here Custom(...).
TEST(Geometry, TypeNames) {
  EXPECT_EQ(type_info::type_of<Point>().to_string(), "Custom(sorvik_runtime::store::types::Point)");
  EXPECT_EQ(type_info::type_of<Size>().name(), "sorvik_runtime::store::types::Size");
  EXPECT_EQ(type_info::type_of<Rect>().name(), "sorvik_runtime::store::types::Rect");
  EXPECT_EQ(type_info::type_of<ScreenSize>().name(), "sorvik_runtime::store::types::ScreenSize");
  EXPECT_EQ(type_info::type_of<std::optional<Rect>>().name(), "core::option::Option<sorvik_runtime::store::types::Rect>");
  EXPECT_EQ(type_info::type_of<std::optional<std::string>>().name(), "core::option::Option<String>");
  // The inner type is part of an optional's name; without it, optionals of different records could
  // not be told apart by name.
  EXPECT_NE(type_info::type_of<std::optional<Rect>>().name(), type_info::type_of<std::optional<ScreenSize>>().name());
}

using gesture::MagicGesture;
using gesture::MagicGestureAction;
using gesture::MagicGestureModifierKey;
using gesture::ModifierKeys;

// modifier_key is written as a bit mask and is independent of the action: the two-finger default
// carries mask 4 although its action is 3, not the modifier-key action 5.
TEST(Gesture, Defaults) {
  EXPECT_EQ(encode(MagicGesture::default_one_finger()),
            R"({"label":"Eraser","keys":[],"action":1,"modifier_key":0,"color_enabled":true,"color":"00FF00"})");
  EXPECT_EQ(encode(MagicGesture::default_two_finger()),
            R"({"label":"Right Click","keys":[],"action":3,"modifier_key":4,"color_enabled":true,"color":"00FFFF"})");
  EXPECT_EQ(encode(MagicGesture::default_three_finger()),
            R"({"label":"ALT Key","keys":[],"action":5,"modifier_key":4,"color_enabled":true,"color":"00FFFF"})");
}

TEST(Gesture, ModifierKeysAndActions) {
  // 30 is 2 + 4 + 8 + 16, one bit for each of the four keys.
  const auto all = decode_ok<ModifierKeys>("30");
  for (auto k : {MagicGestureModifierKey::Command, MagicGestureModifierKey::Option, MagicGestureModifierKey::Shift,
                 MagicGestureModifierKey::Control}) {
    EXPECT_TRUE(all.contains(k));
  }
  EXPECT_TRUE(decode_ok<ModifierKeys>("0").empty());
  EXPECT_EQ(encode(all), "30");

  struct Case {
    std::string text;
    std::string failure;
  };
  // Bits outside 2 to 16 are refused, not masked off: 3 fails because of its lowest bit, although
  // its other bit is valid. 255 still fits the byte and fails on its bits, while 256 fails
  // earlier, on the byte range, with another message.
  const Case keys[] = {
      {"1", "invalid value: integer `1`, expected valid bit representation"},
      {"3", "invalid value: integer `3`, expected valid bit representation"},
      {"32", "invalid value: integer `32`, expected valid bit representation"},
      {"33", "invalid value: integer `33`, expected valid bit representation"},
      {"255", "invalid value: integer `255`, expected valid bit representation"},
      {"256", "invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : keys) EXPECT_EQ(decode_failure<ModifierKeys>(c.text), c.failure) << c.text;

  // "<read>" is what decode_failure answers when the text reads without error, so 5 is the highest
  // action accepted. 6 passes as a byte and fails on the list of actions; -1, 5.0 and the quoted 5
  // already fail as a byte.
  const Case actions[] = {
      {"5", "<read>"},
      {"6", "invalid value: integer `6`, expected one of: 0, 1, 2, 3, 4, 5"},
      {"-1", "invalid value: integer `-1`, expected u8"},
      {"5.0", "invalid type: floating point `5.0`, expected u8"},
      {"\"5\"", "invalid type: string \"5\", expected u8"},
  };
  for (const auto& c : actions) EXPECT_EQ(decode_failure<MagicGestureAction>(c.text), c.failure) << c.text;
}

// The unknown "extra" field is dropped on reading, so it is absent when the record is written
// again.
TEST(Gesture, RecordReading) {
  const std::string full =
      R"({"label":"x","keys":[["a","b"]],"action":5,"modifier_key":0,"color_enabled":false,"color":"112233","extra":[1]})";
  const auto g = decode_ok<MagicGesture>(full);
  EXPECT_EQ(g.action, MagicGestureAction::ModifierKey);
  EXPECT_TRUE(g.modifier_key.empty());
  EXPECT_EQ(g.keys, (std::vector<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_EQ(encode(g), R"({"label":"x","keys":[["a","b"]],"action":5,"modifier_key":0,"color_enabled":false,"color":"112233"})");

  struct Case {
    std::string text;
    std::string failure;
  };
  // No field has a fallback when absent, and null does not count as a string. The third text lacks
  // both label and color, and the error names label, the earlier of the two in the record's order.
  const Case cases[] = {
      {R"({"label":"x","action":1,"modifier_key":0,"color_enabled":true,"color":"0"})", "missing field `keys`"},
      {R"({"label":"x","keys":[],"action":1,"modifier_key":0,"color_enabled":true})", "missing field `color`"},
      {R"({"keys":[],"action":1,"modifier_key":0,"color_enabled":true})", "missing field `label`"},
      {R"({"label":null,"keys":[],"action":1,"modifier_key":0,"color_enabled":true,"color":"0"})",
       "invalid type: null, expected a string"},
      {R"(["x",[],1,0,true])", "invalid length 5, expected struct MagicGesture with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_failure<MagicGesture>(c.text), c.failure) << c.text;
  EXPECT_EQ(decode_ok<std::optional<MagicGesture>>("null"), std::nullopt);
  EXPECT_EQ(type_info::type_of<MagicGesture>().name(), "sorvik_runtime::store::gesture::MagicGesture");
}

}  // namespace
}  // namespace sorvik_runtime::store
