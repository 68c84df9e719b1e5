/*
 * Checks the selection geometry against worked numbers, mostly in tables whose rows sit on the
 * limits where a result changes: halves and odd values in rounding, the area limit of the default
 * selection, and the fourth unit in the aspect comparison. Results are compared exactly, since the
 * expected lengths are whole numbers a float can hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sorvik_orivane/selection_math.h"

namespace {

using namespace sorvik_orivane::selection_math;

TEST(EvenRound, RoundsHalfAwaySaturatesAndRaisesOddResults) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in, out;
  };
  const Case cases[] = {
      {1439.4f, 1440.0f}, {1439.6f, 1440.0f}, {1438.4f, 1438.0f}, {1438.5f, 1440.0f},  // 1438.5 → 1439 → 1440
      {1437.5f, 1438.0f}, {0.5f, 2.0f},       {0.4f, 0.0f},       {-2.5f, 0.0f},       {nan, 0.0f},
      {1e10f, 4294967296.0f},  // saturated at 4294967295, odd, raised without wrapping
  };
  for (const auto& c : cases) EXPECT_EQ(even_round(c.in), c.out) << c.in;
}

TEST(SelectionRects, WorkedExamples) {
  struct Case {
    const char* name;
    std::uint64_t w, h;
    ClientSize client;
    bool cover;  // fullscreen_selection_rect instead of default_selection
    HostRect expected;
  };
  // The tall client is small in area but higher than the display, so it gets the cover rectangle:
  // 1920 × 12 = 23040 high, from (1080 - 23040) / 2 = -10980. On the limit, 1024 × 1024 × 1.75
  // equals 1792 × 1024 exactly and still fits. For odd sizes, (1921 - 1024) / 2 = 448.5 is raised
  // to 449.
  const Case cases[] = {
      {"cover of a 4:3 client on 16:9", 1920, 1080, {2732, 2048}, true, HostRect::make(0, -180, 1920, 1440)},
      {"small client centred", 1920, 1080, {1024, 768}, false, HostRect::make(448, 156, 1024, 768)},
      {"client over 1/1.75 of the area", 1440, 900, {1024, 768}, false, HostRect::make(0, -90, 1440, 1080)},
      {"client larger on one axis", 1920, 1080, {2732, 2048}, false, HostRect::make(0, -180, 1920, 1440)},
      {"tall client, tiny area", 1920, 1080, {100, 1200}, false, HostRect::make(0, -10980, 1920, 23040)},
      {"wide client widens", 1024, 768, {1920, 1080}, true, HostRect::make(-171, 0, 1366, 768)},
      {"same aspect", 1440, 900, {2880, 1800}, true, HostRect::make(0, 0, 1440, 900)},
      {"odd centring rounds up", 1921, 1081, {1024, 768}, false, HostRect::make(449, 157, 1024, 768)},
      {"exactly 1/1.75 still fits", 1792, 1024, {1024, 1024}, false, HostRect::make(384, 0, 1024, 1024)},
  };
  for (const auto& c : cases) {
    const HostRect got = c.cover ? fullscreen_selection_rect(c.w, c.h, c.client) : default_selection(c.w, c.h, c.client);
    EXPECT_EQ(got, c.expected) << c.name << ": " << debug_text(got);
  }
}

TEST(SelectionRects, NanClientCountsAsFitting) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const HostRect got = default_selection(1920, 1080, ClientSize{nan, 768});
  EXPECT_TRUE(std::isnan(got.origin.x));
  EXPECT_EQ(got.origin.y, 156.0f);  // centred, not the cover rectangle
  EXPECT_EQ(got.size.height, 768.0f);
}

TEST(AspectRatios, EqualWithinEpsilonOrFourUnitsInTheLastPlace) {
  // Between 1 and 2 one unit in the last place equals the epsilon, so from two steps on only the
  // unit count can make the values equal.
  const float a = 4.0f / 3.0f;
  auto step = [](float v, int n) {
    for (int i = 0; i < n; ++i) v = std::nextafter(v, 10.0f);
    return v;
  };
  EXPECT_TRUE(aspect_ratios_equal(a, a));
  EXPECT_TRUE(aspect_ratios_equal(a, step(a, 1)));  // within epsilon
  EXPECT_TRUE(aspect_ratios_equal(a, step(a, 4)));  // four units
  EXPECT_TRUE(aspect_ratios_equal(step(a, 4), a));
  EXPECT_FALSE(aspect_ratios_equal(a, step(a, 5)));
  EXPECT_TRUE(aspect_ratios_equal(1e-20f, 2e-20f));  // tiny values: the epsilon decides
  EXPECT_FALSE(aspect_ratios_equal(1.0f, -1.0f));    // bit patterns far apart
  // The two bit patterns lie 2^31 apart, one more than a signed 32-bit integer holds, so this row
  // depends on the wide subtraction.
  EXPECT_FALSE(aspect_ratios_equal(std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()));
}

TEST(AspectFit, WidensOrHeightensOneAxis) {
  EXPECT_EQ(aspect_fit(HostSize{1024, 768}, 16.0f / 9.0f), (HostSize{1366, 768}));  // 1365.33 → 1365 → 1366
  EXPECT_EQ(aspect_fit(HostSize{1920, 1080}, 4.0f / 3.0f), (HostSize{1920, 1440}));
  // Equal ratios return the selection untouched, without going through even_round.
  EXPECT_EQ(aspect_fit(HostSize{1920, 1080}, 1920.0f / 1080.0f), (HostSize{1920, 1080}));
}

}  // namespace
