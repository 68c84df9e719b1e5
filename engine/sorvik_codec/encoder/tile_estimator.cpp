#include "sorvik_codec/encoder/tile_estimator.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "sorvik_codec/encoder/saturating.h"
#include "sorvik_codec/fatal.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::encoder::tile_estimator {

namespace {
constexpr std::string_view kTarget = "sorvik_codec::encoder::tile_estimator";
constexpr std::string_view kSchedulerTarget = "sorvik_codec::encoder::tile_scheduler";
}  // namespace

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
    sorvik_utils::log::warn(kTarget, "pool shut down after a failed task: {}", e.what());
  } catch (const scoped_thread_pool::ReceivingThreadGone& e) {
    fatal(kTarget, e.what());
  }
}

std::uint64_t TileEstimator::get(std::uint8_t level) const {
  return estimates_[level].load(std::memory_order_relaxed);
}

void TileEstimator::apply_sizes(const std::array<std::size_t, kLevels>& sizes) {
  for (std::size_t j = 0; j < kLevels; ++j) {
    if (sizes[j] == 0) continue;
    const auto old = estimates_[j].load(std::memory_order_relaxed);
    estimates_[j].store(blend(old, sizes[j]), std::memory_order_relaxed);
  }
}

void TileEstimator::update_estimates_for_tile(const tiles::tile::Tile& tile) {
  using Result = std::pair<std::size_t, std::size_t>;
  auto [tx, rx] = sorvik_utils::channel::bounded<Result>(kLevels);
  const auto& tables = *tables_;
  pool_.scoped([&](scoped_thread_pool::Scope& scope) {
    for (std::size_t i = 0; i < kLevels; ++i) {
      scope.push_task([&tile, &tables, &tx, i] {
        const auto coding =
            tile.header.with(tiles::config::settings(static_cast<tiles::config::FusedQuality>(i)));
        auto coded = tile.compress_with_header(coding, tables);
        if (!coded) throw std::runtime_error(std::string(tiles::tile::text(coded.error())));
        const std::size_t length = coded->bytes().size();
        if (!tx.send(Result{i, length})) fatal(kTarget, "results channel closed during estimation");
      });
    }
  });
  tx = {};  // every task has sent; now the channel reports its end

  std::array<std::size_t, kLevels> sizes{};
  while (auto result = rx.recv()) {
    if (result->first >= kLevels) throw std::out_of_range("estimate index out of range");
    sizes[result->first] = result->second;
  }
  apply_sizes(sizes);
}

void run_estimator_thread(sorvik_utils::channel::Receiver<tiles::tile::Tile> rx,
                          std::shared_ptr<TileEstimator> estimator) {
  while (auto tile = rx.recv()) estimator->update_estimates_for_tile(*tile);
  sorvik_utils::log::warn(kSchedulerTarget, "Inner estimator thread exiting due to closed rx channel");
  estimator.reset();
}

}  // namespace sorvik_codec::encoder::tile_estimator
