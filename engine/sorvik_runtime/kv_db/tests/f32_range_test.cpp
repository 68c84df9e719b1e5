// A stored number read as a 32-bit float takes the nearest float; a number whose nearest float
// would be an infinity is refused, as an integer outside its type is.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "sorvik_utils/json/codec.h"
#include "sorvik_runtime/kv_db/kv.h"

namespace sorvik_utils::json {
namespace {

TEST(F32Range, NumbersBeyondTheLargestFloatAreRefused) {
  constexpr float kMax = std::numeric_limits<float>::max();
  struct Case {
    const char* text;
    std::optional<float> value;  // none: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"3.4028235e38", kMax, nullptr},
      {"-3.4028235e38", -kMax, nullptr},
      // just below the midpoint between the largest float and 2^128
      {"3.4028235677973362e38", kMax, nullptr},
      {"1e-50", 0.0f, nullptr},
      {"3.4028235677973366e38", std::nullopt,
       "invalid value: floating point `3.4028235677973366e38`, expected f32 at line 1 column 21"},
      {"1e39", std::nullopt, "invalid value: floating point `1e39`, expected f32 at line 1 column 4"},
      {"-1e39", std::nullopt, "invalid value: floating point `-1e39`, expected f32 at line 1 column 5"},
      {"1000000000000000000000000000000000000000", std::nullopt,
       "invalid value: floating point `1e39`, expected f32 at line 1 column 40"},
      {"1.7e308", std::nullopt, "invalid value: floating point `1.7e308`, expected f32 at line 1 column 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = decode_from<float>(c.text);
    if (c.value) {
      ASSERT_TRUE(v) << v.error().text();
      EXPECT_EQ(*v, *c.value);
      continue;
    }
    ASSERT_FALSE(v) << "read as " << *v;
    EXPECT_EQ(v.error().text(), c.error);
  }
  EXPECT_TRUE(std::signbit(decode_from<float>("-1e-50").value()));
}

TEST(F32Range, AnOutOfRangeMemberFailsTheWholeValueAsADeserializationError) {
  auto v = kv_db::KvDb::decode<std::vector<float>>("[1.0,1e39]");
  ASSERT_FALSE(v);
  EXPECT_EQ(kv_db::error::Error(v.error()).text(),
            "error deserializing data: invalid value: floating point `1e39`, expected f32 at line 1 column 9; data str "
            "repr: [1.0,1e39]");
}

}  // namespace
}  // namespace sorvik_utils::json
