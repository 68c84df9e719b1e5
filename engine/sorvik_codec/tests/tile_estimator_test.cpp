/*
 * Checks how the running size estimate for each quality level starts, is blended with new samples
 * and is fed from a background thread. The expected values come from compressing the same tile
 * directly with the shared tables and passing the resulting sizes through the same blend function,
 * so the tests need no hard-coded compressed sizes. Estimator calls made directly are read back at
 * once, while tiles sent through the scheduler's channel are awaited by polling. The last test
 * also ties the thread's life to its senders: it has to outlive the scheduler and end only after
 * the remaining sender is dropped.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>

#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/encoder/scheduler_type.h"
#include "sorvik_codec/encoder/tile_estimator.h"
#include "sorvik_codec/encoder/tile_scheduler.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tests/qtables_support.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_utils/log.h"

namespace {

namespace encoder = sorvik_codec::encoder;
using encoder::tile_estimator::kInitialEstimates;
using encoder::tile_estimator::kLevels;
using encoder::tile_estimator::TileEstimator;
using scoped_thread_pool::Pool;
using sorvik_codec::tiles::config::FusedQuality;
using sorvik_codec::tiles::tile::Tile;


using sorvik_codec::test::shared_tables;

// Noise codes large at every step; a flat tile small.
Tile noisy_tile(std::uint32_t seed) {
  Tile tile;
  std::mt19937 rng(seed);
  // The low byte of each draw is kept. A given seed reproduces the same pixels, so a tile can be
  // built again elsewhere and still compress to the size measured before.
  for (auto& byte : tile.pixels) byte = static_cast<std::uint8_t>(rng());
  tile.header.x = 3;
  tile.header.y = 4;
  tile.header.generation_id = 77;
  return tile;
}

Tile flat_tile() {
  Tile tile;
  for (std::size_t i = 0; i < tile.pixels.size(); i += 4) {
    tile.pixels[i] = 40;
    tile.pixels[i + 1] = 120;
    tile.pixels[i + 2] = 200;
    tile.pixels[i + 3] = 255;
  }
  return tile;
}

// The index doubles as the FusedQuality value, so sizes[i] is comparable with the estimate for
// level i. Each round derives a new header from the tile's own, and the stored size is that of the
// whole coded tile, header included.
std::array<std::size_t, kLevels> measured(const Tile& tile) {
  std::array<std::size_t, kLevels> sizes{};
  for (std::size_t i = 0; i < kLevels; ++i) {
    auto coded = tile.compress_with_header(tile.header.with(sorvik_codec::tiles::config::settings(
                                               static_cast<FusedQuality>(i))),
                                           *shared_tables());
    EXPECT_TRUE(coded.has_value());
    sizes[i] = coded->bytes().size();
  }
  return sizes;
}

// The predicate is tested before the deadline, so it runs at least once and a condition that
// already holds returns without sleeping. After ten seconds the result is false, which turns a
// hang into a failed expectation.
template <typename Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(TileEstimator, StartsAtTwoThirdsOfTheStepBefore) {
  TileEstimator estimator(shared_tables(), Pool::with_thread_config(1, {}));
  for (std::uint8_t level = 0; level < kLevels; ++level) EXPECT_EQ(estimator.get(level), kInitialEstimates[level]);
  EXPECT_EQ(estimator.get(0), 4000u);
  EXPECT_EQ(estimator.get(7), 233u);
  // Integer division truncates at each step and the loss carries on: 4000, 2666, 1777, 1184, 789,
  // 526, 350, 233. Computing a level straight from 4000 could give a different number.
  for (std::size_t i = 1; i < kLevels; ++i) EXPECT_EQ(kInitialEstimates[i], kInitialEstimates[i - 1] * 2 / 3);
}

TEST(TileEstimator, BlendMovesThirtyPercentTowardsTheSampleInSinglePrecision) {
  struct Case {
    std::uint64_t old_estimate, size, expected;
  };
  // Each result is 0.7 of the old estimate plus 0.3 of the size, with the fraction cut off: 2800 +
  // 300 = 3100, and 0 + 3 = 3. An estimate equal to its sample must stay where it is.
  const Case cases[] = {
      {4000, 1000, 3100},
      {233, 500, 313},  // 150 + 163.1, truncated
      {0, 10, 3},
      {1000, 1000, 1000},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max()},  // 2^64 in single precision saturates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoder::tile_estimator::blend(c.old_estimate, c.size), c.expected) << c.old_estimate << " " << c.size;
  }
}

TEST(TileEstimator, AZeroSizeKeepsItsLevelsEstimate) {
  TileEstimator estimator(shared_tables(), Pool::with_thread_config(1, {}));
  // Zero stands for "no sample", not for a tile of no bytes; blending it in would pull level 1
  // from 2666 down to 1866. The outer levels do move: 4000 with 1000 gives 3100, and 233 with 500
  // gives 313.
  estimator.apply_sizes({1000, 0, 0, 0, 0, 0, 0, 500});
  EXPECT_EQ(estimator.get(0), 3100u);
  for (std::uint8_t level = 1; level < 7; ++level) EXPECT_EQ(estimator.get(level), kInitialEstimates[level]);
  EXPECT_EQ(estimator.get(7), 313u);
}

TEST(TileEstimator, RealTilesMoveEachEstimateTowardsItsMeasuredSize) {
  TileEstimator estimator(shared_tables(), Pool::with_thread_config(3, {}));
  const Tile noisy = noisy_tile(1);
  const auto noisy_sizes = measured(noisy);
  // The estimates are read straight after this call with no waiting, so it must return only once
  // the levels have been measured and applied, even though the pool has three threads.
  estimator.update_estimates_for_tile(noisy);
  for (std::uint8_t level = 0; level < kLevels; ++level) {
    EXPECT_EQ(estimator.get(level), encoder::tile_estimator::blend(kInitialEstimates[level], noisy_sizes[level]))
        << "level " << int(level);
  }
  // Noise at full quality costs far more than the starting guess.
  EXPECT_GT(estimator.get(0), kInitialEstimates[0]);

  const Tile flat = flat_tile();
  const auto flat_sizes = measured(flat);
  std::array<std::uint64_t, kLevels> before{};
  for (std::uint8_t level = 0; level < kLevels; ++level) before[level] = estimator.get(level);
  // Each update leaves about 0.7 of the distance to the flat size, so after 40 of them less than a
  // millionth remains. The slack of 2 bytes below leaves room for rounding.
  for (int i = 0; i < 40; ++i) estimator.update_estimates_for_tile(flat);
  for (std::uint8_t level = 0; level < kLevels; ++level) {
    EXPECT_LT(estimator.get(level), before[level]) << "level " << int(level);
    EXPECT_LE(estimator.get(level), flat_sizes[level] + 2) << "level " << int(level);
  }
}

TEST(TileEstimator, TheThreadMeasuresSentTilesAndLogsItsExitOnceWhenEverySenderIsGone) {
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));  // the exit line is rate-limited
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Warn);
  const auto exits = [&] {
    std::size_t n = 0;
    for (const auto& r : capture.records()) n += r.message.starts_with(sorvik_codec::test::kEstimatorExitLine);
    return n;
  };
  // Held in an optional so that the scheduler can be destroyed halfway through the test while the
  // sender and the estimator live on.
  std::optional<encoder::tile_scheduler::TileScheduler> scheduler;
  scheduler.emplace(2, 2, encoder::scheduler_type::Network{}, shared_tables(), Pool::with_thread_config(2, {}));
  auto sender = scheduler->get_estimation_sender();
  ASSERT_TRUE(sender.has_value());
  const auto estimator = scheduler->estimator();

  const Tile noisy = noisy_tile(2);
  // Worked out before sending, from a tile with the same seed as the one sent. Only level 0 is
  // compared, against a single blend from its initial estimate.
  const auto expected = encoder::tile_estimator::blend(kInitialEstimates[0], measured(noisy)[0]);
  ASSERT_TRUE(sender->send(noisy_tile(2)).has_value());
  EXPECT_TRUE(eventually([&] { return estimator->get(0) == expected; }));

  // The compressor's copy keeps the thread alive after the scheduler is gone.
  scheduler.reset();
  // Gives a thread that ended too early time to write its exit line, without which the zero count
  // would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(exits(), 0u);
  // Drops the last sender. The estimator pointer is still held here, so the exit that follows
  // shows that senders, not users of the estimates, keep the thread running.
  sender.reset();
  EXPECT_TRUE(eventually([&] { return exits() >= 1; }));
  // The wait above stops at the first exit line; this pause lets a second one show up before the
  // count is pinned to exactly one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(exits(), 1u);
  const auto lines = capture.records();
  for (const auto& record : lines) {
    if (record.message.starts_with(sorvik_codec::test::kEstimatorExitLine)) {
      EXPECT_EQ(record.level, sorvik_utils::log::Level::Warn);
      EXPECT_EQ(record.target, "sorvik_codec::encoder::tile_scheduler");
      EXPECT_EQ(record.thread, "Tile Estimator");
    }
  }
}

}  // namespace
