// Running estimates of what one compressed tile costs at each of the first eight fused steps on
// the current screen content. Sampled tiles are coded once at every step on the encoder's pool and
// each estimate moves 30 % of the way towards the size just measured. Estimates are relaxed atomics:
// written only by the estimator's thread, read without a lock by the scheduler.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_utils/channel.h"

namespace sorvik_codec::encoder::tile_estimator {

using SharedQtable = std::shared_ptr<const qtables::Qtable<qtables::BothInvForward>>;

inline constexpr std::size_t kLevels = 8;
// Each two thirds of the one before, rounded down.
inline constexpr std::array<std::uint64_t, kLevels> kInitialEstimates = {4000, 2666, 1777, 1184, 789, 526, 350, 233};

// Size × 0.3 + old × 0.7 in single precision, truncated back (saturating).
std::uint64_t blend(std::uint64_t old_estimate, std::uint64_t size);

class TileEstimator {
 public:
  TileEstimator(SharedQtable tables, scoped_thread_pool::Pool pool);
  // Shuts the pool down (normally its second shutdown, after the compressor's).
  ~TileEstimator();
  TileEstimator(const TileEstimator&) = delete;
  TileEstimator& operator=(const TileEstimator&) = delete;

  // Levels 0–7 only.
  std::uint64_t get(std::uint8_t level) const;

  // Codes the tile at the eight steps in parallel and folds the sizes in. Throws Poisoned when a
  // trial coding threw.
  void update_estimates_for_tile(const tiles::tile::Tile& tile);

  // Folds measured sizes in; a size of 0 leaves that level's estimate alone.
  void apply_sizes(const std::array<std::size_t, kLevels>& sizes);

 private:
  std::array<std::atomic<std::uint64_t>, kLevels> estimates_;
  SharedQtable tables_;
  scoped_thread_pool::Pool pool_;
};

// The body of the "Tile Estimator" thread: measures every tile received until every sender is
// gone, then logs its exit and lets its reference go.
void run_estimator_thread(sorvik_utils::channel::Receiver<tiles::tile::Tile> rx,
                          std::shared_ptr<TileEstimator> estimator);

}  // namespace sorvik_codec::encoder::tile_estimator
