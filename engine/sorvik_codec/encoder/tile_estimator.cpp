/*
 * Measures what sampled tiles cost in bytes at each quality step, so that the scheduler can fit a
 * frame to its budget. The estimator thread takes one tile at a time from a channel, codes it at
 * the eight steps across the pool and blends the sizes into the estimates; the coded bytes
 * themselves are dropped. Once the channel closes the thread ends, and whoever holds the last
 * reference shuts the pool down.
 */
#include "sorvik_codec/encoder/tile_estimator.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "sorvik_codec/encoder/saturating.h"
#include "sorvik_codec/fatal.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::encoder::tile_estimator {

namespace {
constexpr std::string_view kTileEstimatorTarget = "sorvik_codec::encoder::tile_estimator";
constexpr std::string_view kSchedulerTarget = "sorvik_codec::encoder::tile_scheduler";
}  // namespace

// An estimate of 4000 and a measured size of 2000 give 600 + 2800 = 3400.
std::uint64_t blend(std::uint64_t old_estimate, std::uint64_t size) {
  return saturating_u64(static_cast<float>(size) * 0.3f + static_cast<float>(old_estimate) * 0.7f);
}

TileEstimator::TileEstimator(SharedQtable tables, scoped_thread_pool::Pool pool)
    : tables_(std::move(tables)), pool_(std::move(pool)) {
  for (std::size_t i = 0; i < kLevels; ++i) estimates_[i].store(kInitialEstimates[i], std::memory_order_relaxed);
}

TileEstimator::~TileEstimator() {
  try {
    pool_.shutdown();
  } catch (const scoped_thread_pool::Poisoned& e) {
    // A trial coding threw earlier; the workers are stopped all the same.
    sorvik_utils::log::warn(kTileEstimatorTarget, "pool shut down after a failed task: {}", e.what());
  } catch (const scoped_thread_pool::ReceivingThreadGone& e) {
    fatal(kTileEstimatorTarget, e.what());
  }
}

std::uint64_t TileEstimator::get(std::uint8_t level) const {
  return estimates_[level].load(std::memory_order_relaxed);
}

void TileEstimator::apply_sizes(const std::array<std::size_t, kLevels>& sizes) {
  for (std::size_t j = 0; j < kLevels; ++j) {
    if (sizes[j] == 0) continue;
    // Load and store are separate steps, which loses no update only because a single thread
    // writes.
    const auto old = estimates_[j].load(std::memory_order_relaxed);
    estimates_[j].store(blend(old, sizes[j]), std::memory_order_relaxed);
  }
}

void TileEstimator::update_estimates_for_tile(const tiles::tile::Tile& tile) {
  const auto& tables = *tables_;
  // The eight steps split over the processors in one task each (the first share on this thread),
  // each writing only its own entries.
  std::array<std::size_t, kLevels> sizes{};
  // At least 1, or the stride below would never advance; at most 8, so no share is empty. With 3
  // shares, share 0 codes steps 0, 3 and 6, share 1 codes 1, 4 and 7, share 2 codes 2 and 5.
  const std::size_t shares = std::clamp<std::size_t>(configured_num_cpus(), 1, kLevels);
  auto code_share = [&tile, &tables, &sizes, shares](std::size_t share) {
    for (std::size_t i = share; i < kLevels; i += shares) {
      const auto coding = tile.header.with(tiles::config::settings(static_cast<tiles::config::FusedQuality>(i)));
      auto coded = tile.compress_with_header(coding, tables);
      if (!coded) throw std::runtime_error(std::string(tiles::tile::text(coded.error())));
      sizes[i] = coded->bytes().size();
    }
  };
  // The tasks refer to locals of this call, so all must finish before the sizes are read.
  pool_.scoped([&](scoped_thread_pool::Scope& scope) {
    for (std::size_t share = 1; share < shares; ++share) scope.push_task([&code_share, share] { code_share(share); });
    code_share(0);
  });
  apply_sizes(sizes);
}

void run_estimator_thread(sorvik_utils::channel::Receiver<tiles::tile::Tile> rx,
                          std::shared_ptr<TileEstimator> estimator) {
  while (auto tile = rx.recv()) estimator->update_estimates_for_tile(*tile);
  static sorvik_utils::log::RateLimit exits;  // once an encoder's life: a tablet restarts encoders at will
  exits.warn(kSchedulerTarget, "Inner estimator thread exiting due to closed rx channel");
  // If the scheduler has already let go, the destructor runs here, on this thread.
  estimator.reset();
}

}  // namespace sorvik_codec::encoder::tile_estimator
