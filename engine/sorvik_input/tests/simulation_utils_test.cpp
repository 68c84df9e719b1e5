// The synthetic-input generators.
#include <gtest/gtest.h>

#include <set>

#include "sorvik_input/simulation_utils.h"

namespace sorvik_input::simulation_utils {
namespace {

TEST(SimulationUtils, CircleGoesRoundOnceWithoutRepeatedPoints) {
  const auto c = bresenham_circle(5);
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), (types::Point{5, 0}));
  std::set<std::pair<float, float>> seen;
  for (const auto& p : c) {
    // insert reports false for a point already in the set, so a repeated point fails here.
    EXPECT_TRUE(seen.insert({p.x, p.y}).second) << p.x << "," << p.y;
    const float d2 = p.x * p.x + p.y * p.y;
    // Points lie on whole coordinates and can't all be exactly 5 away; a squared distance from 15
    // to 35 is accepted.
    EXPECT_NEAR(d2, 25.0f, 10.0f);
  }
  // The four axis points are on it, in order around the circle.
  const auto at = [&](types::Point q) { return std::find(c.begin(), c.end(), q) - c.begin(); };
  EXPECT_LT(at({0, 5}), at({-5, 0}));
  EXPECT_LT(at({-5, 0}), at({0, -5}));
  // A missing point would get the index c.size(), so this check, with the two orderings above,
  // proves that all three points are present.
  EXPECT_LT(at({0, -5}), static_cast<long>(c.size()));

  const auto centred = bresenham_circle(5, types::Point{100, 100});
  EXPECT_EQ(centred[0], (types::Point{105, 100}));
  // The same index is used in both lists: offset (0, 5) becomes (100, 100 - 5).
  EXPECT_EQ(centred[at({0, 5})], (types::Point{100, 95})) << "y counts down from the centre";
}

TEST(SimulationUtils, PenStrokes) {
  EXPECT_FALSE(pen_events({}, 0.5f));
  // A single point still needs a press and a release, hence two events.
  auto one = *pen_events({{1, 2}}, 0.5f);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(std::get<types::PenEvent>(one[0]).state, types::PenMouseState::Down);
  EXPECT_EQ(std::get<types::PenEvent>(one[1]).state, types::PenMouseState::Up);
  auto three = *pen_events({{1, 2}, {3, 4}, {5, 6}}, 0.25f);
  // With several points the first presses and the last releases, so three points give three
  // events.
  ASSERT_EQ(three.size(), 3u);
  const auto& mid = std::get<types::PenEvent>(three[1]);
  EXPECT_EQ(mid.state, types::PenMouseState::Dragged);
  EXPECT_EQ(mid.stylus, (types::Stylus{{29, 25}, 0.25f, 0, 1, 0}));
  EXPECT_EQ(normalized_filled_canvas({4, 4}, 2).front(), (types::Point{-1, 1}));
  // A 4 by 4 canvas with step 2 has two positions each way.
  EXPECT_EQ(filled_canvas({4, 4}, 2).size(), 4u);
}

}  // namespace
}  // namespace sorvik_input::simulation_utils
