/*
 * Checks the collection helpers and the record constructors against small literal inputs. The
 * cases sit mostly at the edges: empty collections, equal elements, sizes below one, and results
 * that have to be rounded or truncated.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/Foundation/qx_collections.h"
#include "framework/Foundation/qx_records.h"
#include "sorvik_utils/log.h"

namespace qx_collections_test {

namespace fx = framework::foundation;
using Ints = std::vector<int>;

// Equal by key, told apart by tag: shows which of equal elements a reduction keeps.
struct Tagged {
  int key;
  char tag;
  bool operator<(const Tagged& other) const { return key < other.key; }
};

TEST(Collections, MaxKeepsTheLaterEqualMinTheEarlier) {
  const std::vector<Tagged> max_case = {{1, 'a'}, {3, 'b'}, {3, 'c'}};
  EXPECT_EQ(fx::max(max_case)->tag, 'c');
  const std::vector<Tagged> min_case = {{2, 'a'}, {1, 'b'}, {1, 'c'}};
  EXPECT_EQ(fx::min(min_case)->tag, 'b');
  EXPECT_EQ(fx::max(Ints{}), std::nullopt);
  EXPECT_EQ(fx::min(std::set<int>{}), std::nullopt);
  EXPECT_EQ(fx::max(std::set<int>{4, 9, 2}), 9);
}

TEST(Collections, PartitionsAndGroups) {
  using Runs = std::vector<Ints>;
  EXPECT_EQ(fx::partition(Ints{1, 2, 3, 4, 5}, 2), (Runs{{1, 2}, {3, 4}, {5}}));
  EXPECT_EQ(fx::partition(Ints{1, 2, 3}, 1), (Runs{{1}, {2}, {3}}));
  EXPECT_EQ(fx::partition(Ints{1, 2, 3}, 5), (Runs{{1, 2, 3}}));
  EXPECT_EQ(fx::partition(Ints{}, 2), Runs{});
  {
    // Captures only the two calls below; each invalid size must give an empty result and exactly
    // one logged assertion.
    sorvik_utils::log::ScopedCapture capture;
    for (const std::int64_t n : {0, -3}) EXPECT_EQ(fx::partition(Ints{1, 2}, n), Runs{}) << n;
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_TRUE(capture.records()[0].message.starts_with("Assertion failure: n >= 1 in ")) << capture.records()[0].message;
    EXPECT_TRUE(capture.records()[0].message.ends_with(". partition size is 0"));
  }
  // Keys 1, 1, 2, 1: three runs.
  const Ints keys = {1, 1, 2, 1};
  std::size_t i = 0;
  // Keys are compared only with the one before, so the last 1 opens a new run instead of joining
  // the first. The callback must be called once per element and in order, since each call moves on
  // to the next key.
  EXPECT_EQ(fx::partitionBy(Ints{10, 11, 12, 13}, [&](int) { return keys[i++]; }), (Runs{{10, 11}, {12}, {13}}));
  const auto groups = fx::groupBy(Ints{1, 2, 3, 4, 5}, [](int v) { return v % 2; });
  EXPECT_EQ(groups.at(0), (Ints{2, 4}));
  EXPECT_EQ(groups.at(1), (Ints{1, 3, 5}));
}

TEST(Collections, FilterMapReduceAndPredicates) {
  const Ints items = {3, 1, 2};
  int calls = 0;
  // The comma expression counts the call and then returns the test, to show that the predicate
  // runs once per element.
  EXPECT_EQ(fx::filter(items, [&](int v) { return ++calls, v > 1; }), (Ints{3, 2}));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(fx::filter(std::set<int>{1, 2, 3}, [](int v) { return v != 2; }), (std::set<int>{1, 3}));
  EXPECT_TRUE(fx::map(items, [](int) { return std::optional<int>(); }).empty());
  EXPECT_EQ(fx::map(items, [](int v) { return v == 1 ? std::nullopt : std::optional<std::string>(std::to_string(v)); }),
            (std::vector<std::string>{"3", "2"}));
  // 100 - 3 - 1 - 2 = 94, with the accumulator passed as the first argument.
  EXPECT_EQ(fx::reduce(items, 100, [](int acc, int v) { return acc - v; }), 94);
  EXPECT_EQ(fx::reduce(Ints{}, 7, [](int acc, int v) { return acc + v; }), 7);
  EXPECT_TRUE(fx::any(items, [](int v) { return v == 2; }));
  // On an empty collection the predicate has no say: any is false and every is true.
  EXPECT_FALSE(fx::any(Ints{}, [](int) { return true; }));
  EXPECT_TRUE(fx::every(Ints{}, [](int) { return false; }));
  EXPECT_FALSE(fx::every(items, [](int v) { return v > 1; }));
  EXPECT_EQ(fx::sort(items), (Ints{1, 2, 3}));
  EXPECT_EQ(fx::reverse(items), (Ints{2, 1, 3}));
  const Ints unique = fx::distinct(Ints{2, 2, 1});
  // Compared as multisets: the order of the result is left open, but a duplicate left in would
  // still fail.
  EXPECT_EQ(std::multiset<int>(unique.begin(), unique.end()), (std::multiset<int>{1, 2}));
}

TEST(Records, ConstructorsAndTiles) {
  // The width is above the largest signed 32-bit value, 2147483647, while the origin may be
  // negative.
  EXPECT_EQ(fx::QXRectMake(-1, 2, 4000000000u, 5), (fx::QXRect{{-1, 2}, {4000000000u, 5}}));
  const auto display = fx::QXDisplaySizeMake(1366, 1025, 1.5f);
  EXPECT_EQ(display.size, (fx::QXDimension{1366, 1025}));
  EXPECT_EQ(display.nativeSize, (fx::QXDimension{2049, 1537}));  // 1537.5 truncated
  // Tiles are 64 wide and high, and a part of a tile counts as a whole one: 1920 / 64 = 30, and
  // 1080 / 64 = 16.875 gives 17.
  EXPECT_EQ(fx::QXCalculateFrameNumTiles(1920, 1080), (std::pair<std::int32_t, std::int32_t>{30, 17}));
  EXPECT_EQ(fx::QXCalculateFrameNumTiles(64, 0.5f), (std::pair<std::int32_t, std::int32_t>{1, 1}));
  // One past a full tile needs a second one, while a height of 0 needs none.
  EXPECT_EQ(fx::QXCalculateFrameNumTiles(65, 0), (std::pair<std::int32_t, std::int32_t>{2, 0}));
}

}  // namespace qx_collections_test
