// The geometry and display-list values: strict reads, the engine's written forms, equality and
// the rectangle's text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/Orivane/GlobalState/screen_values.h"

namespace app::orivane {
namespace {

namespace json = sorvik_utils::json;

// Member order and number form both matter: the writer's output is compared with this text as a
// whole, so 1512 has to appear as 1512.0.
constexpr const char* kScreen =
    R"({"display_id":69733382,"localized_name":"Built-in Retina Display","frame":{"x":0.0,"y":0.0,"width":1512.0,"height":982.0},"vendor":1552,"is_mirrored":false})";

TEST(ScreenValuesTest, WrittenFormIsTheEngineForm) {
  ServerScreen screen{69733382, "Built-in Retina Display", {0, 0, 1512, 982}, 1552, false};
  EXPECT_EQ(json::encode(screen).value(), kScreen);
  auto read = json::decode_from<ServerScreen>(kScreen);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, screen);

  AllServerScreens all{{screen, screen}};
  all.screens[1].isMirrored = true;
  auto text = json::encode(all).value();
  // The text ends in false}, six characters, so the replacement starts six from the end and swaps
  // five, leaving the brace. The second element then reads true.
  EXPECT_EQ(text, "[" + std::string(kScreen) + "," + std::string(kScreen).replace(std::string(kScreen).size() - 6, 5, "true") + "]");
  auto back = json::decode_from<AllServerScreens>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->screens, all.screens);
}

TEST(ScreenValuesTest, ScreenReads) {
  struct Case {
    const char* json;
    bool accepted;
  };
  // The refused objects each break one rule: camelCase names, a missing height, a number for a
  // bool, and an id that is negative, fractional or too large. 4294967295 is the largest 32-bit id
  // and passes; 4294967296 is one too many. Member order and extra members do not matter.
  const Case cases[] = {
      {kScreen, true},
      // shuffled members, one extra
      {R"({"is_mirrored":true,"extra":[1],"vendor":2,"frame":{"height":4,"width":3,"y":2,"x":1},"localized_name":"A","display_id":7})", true},
      {R"({"displayId":1,"localizedName":"A","frame":{"x":0,"y":0,"width":0,"height":0},"vendor":0,"isMirrored":false})", false},
      {R"({"display_id":1,"localized_name":"A","frame":{"x":0,"y":0,"width":0},"vendor":0,"is_mirrored":false})", false},
      {R"({"display_id":1,"localized_name":"A","frame":{"x":0,"y":0,"width":0,"height":0},"vendor":0,"is_mirrored":1})", false},
      {R"({"display_id":-1,"localized_name":"A","frame":{"x":0,"y":0,"width":0,"height":0},"vendor":0,"is_mirrored":false})", false},
      {R"({"display_id":1.5,"localized_name":"A","frame":{"x":0,"y":0,"width":0,"height":0},"vendor":0,"is_mirrored":false})", false},
      {R"({"display_id":4294967296,"localized_name":"A","frame":{"x":0,"y":0,"width":0,"height":0},"vendor":0,"is_mirrored":false})", false},
      {R"({"display_id":4294967295,"localized_name":"A","frame":{"x":0,"y":0,"width":0,"height":0},"vendor":0,"is_mirrored":false})", true},
      {R"([1,"A",{"x":0,"y":0,"width":0,"height":0},0,false])", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::decode_from<ServerScreen>(c.json).has_value(), c.accepted) << c.json;
  }
}

TEST(ScreenValuesTest, ListReads) {
  auto empty = json::decode_from<AllServerScreens>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->screens.empty());
  EXPECT_EQ(json::encode(*empty).value(), "[]");
  // The list is a bare array in JSON; an object that wraps it under its field name is refused.
  EXPECT_FALSE(json::decode_from<AllServerScreens>(R"({"screens":[]})"));
  // One bad element fails the whole list.
  EXPECT_FALSE(json::decode_from<AllServerScreens>("[" + std::string(kScreen) + ",{}]"));
}

// Compares the defaults with a screen read from JSON, so a default that drifts from zero or from
// the empty name is caught.
TEST(ScreenValuesTest, DefaultsEqualTheirZeroObjects) {
  auto zero = json::decode_from<ServerScreen>(
      R"({"display_id":0,"localized_name":"","frame":{"x":0,"y":0,"width":0,"height":0},"vendor":0,"is_mirrored":false})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, ServerScreen::defaultValue());
  EXPECT_EQ(StateSyncRect::defaultValue(), (StateSyncRect{0, 0, 0, 0}));
  EXPECT_EQ(StateSyncPoint::defaultValue(), (StateSyncPoint{0, 0}));
  EXPECT_TRUE(AllServerScreens::defaultValue().screens.empty());
}

TEST(ScreenValuesTest, NaNIsUnequalAndHasNoJsonForm) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN compares unequal to itself, so a point holding one differs even from an identical point.
  // Code that looks for changes by comparing would see one each time.
  EXPECT_NE((StateSyncPoint{nan, 0}), (StateSyncPoint{nan, 0}));
  // JSON has no way to write NaN or infinity, so encoding fails instead of writing a substitute.
  EXPECT_FALSE(json::encode(StateSyncPoint{nan, 0}));
  EXPECT_FALSE(json::encode(StateSyncRect{0, 0, std::numeric_limits<float>::infinity(), 0}));
  EXPECT_EQ(json::encode(StateSyncPoint{1.5f, -2}).value(), R"({"x":1.5,"y":-2.0})");
  EXPECT_FALSE(json::decode_from<StateSyncPoint>(R"({"x":1})"));
}

TEST(ScreenValuesTest, RectText) {
  EXPECT_EQ(description(StateSyncRect{10, 20, 300, 200}), "(10.0, 20.0, 300.0, 200.0)");
  // The float is widened to a double before printing, so 0.1f shows the digits it really holds.
  // -0.5 is exact in binary and stays short.
  EXPECT_EQ(description(StateSyncRect{0.1f, -0.5f, 0, 1512}), "(0.10000000149011612, -0.5, 0.0, 1512.0)");
}

}  // namespace
}  // namespace app::orivane
