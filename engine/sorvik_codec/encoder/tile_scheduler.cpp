#include "sorvik_codec/encoder/tile_scheduler.h"

#include <cmath>
#include <system_error>
#include <utility>

#include "sorvik_codec/encoder/saturating.h"
#include "sorvik_codec/fatal.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace sorvik_codec::encoder::tile_scheduler {

namespace {

constexpr std::string_view kTileSchedulerTarget = "sorvik_codec::encoder::tile_scheduler";
constexpr std::uint8_t kCheapestEstimated = 7;
// A frame whose dirty tiles cost more than this many frame budgets at the cheapest estimated step
// goes at Quad.
constexpr std::uint64_t kQuadAboveBudgets = 2;
// Quad codes a quarter of HeavyQuant2x's pixels; it has no estimate of its own.
constexpr std::uint64_t kQuadShrink = 4;
// A Quad frame may spend this share of a second of the budget: a little more than a sixtieth, so
// that a sender a few frames a second short of 60 still fills the budget.
constexpr std::uint64_t kQuadFramesPerSecond = 48;

using tiles::config::FusedQuality;
using frame::frame_grid::TileInfo;
using frame::frame_grid::TileInfoGrid;

std::uint8_t value(FusedQuality quality) { return static_cast<std::uint8_t>(quality); }

// The record of tile (x, y), or none where the grid is smaller than the map.
TileInfo* info_at(TileInfoGrid& grid, std::int32_t x, std::int32_t y) {
  const auto column = static_cast<std::uint32_t>(x);
  const auto row = static_cast<std::uint32_t>(y);
  if (column >= grid.tiles_wide || row >= grid.tiles_high) return nullptr;
  const std::uint64_t index = column + static_cast<std::uint64_t>(row) * grid.tiles_wide;
  if (index >= grid.elements.size()) return nullptr;
  return &grid.elements[index];
}

// Visits the map's elements in raster order (row by row) until `visit` returns false. A plain
// loop, not the order object of `iter`, and callers hold the tile-info lock across the whole walk:
// the refinement walk runs at every analysis pulse (60 a second on a still screen).
template <class Visit>
void walk_raster(frame::frame_grid::FrameDiff& map, Visit&& visit) {
  for (std::uint32_t y = 0; y < map.tiles_high; ++y) {
    for (std::uint32_t x = 0; x < map.tiles_wide; ++x) {
      const std::uint64_t index = x + static_cast<std::uint64_t>(y) * map.tiles_wide;
      if (index >= map.elements.size()) return;  // a short map: every later index lies beyond it too
      if (!visit(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), map.elements[index])) return;
    }
  }
}

// A map of dirty tiles read whole must hold every tile its dimensions name.
void require_whole(const frame::frame_grid::FrameDiff& map) {
  if (map.elements.size() < static_cast<std::uint64_t>(map.tiles_wide) * map.tiles_high)
    fatal("sorvik_codec::frame::frame_grid", "grid holds fewer elements than its dimensions");
}

}  // namespace

FusedQuality one_step_better(FusedQuality quality) {
  return quality == FusedQuality::High ? FusedQuality::High : static_cast<FusedQuality>(value(quality) - 1);
}

std::uint64_t frame_budget(std::uint64_t bytes_per_second) {
  return saturating_u64(static_cast<float>(bytes_per_second / 60) * 0.7f);
}

std::uint8_t refinement_floor(std::uint32_t rounded_average) {
  if (rounded_average <= 1) return 0;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(rounded_average - 1, kCheapestEstimated));
}

TileScheduler::TileScheduler(std::size_t tiles_across, std::size_t tiles_down, const SchedulerType& scheduler_type,
                             tile_estimator::SharedQtable tables, scoped_thread_pool::Pool pool)
    : tiles_across_(tiles_across), tiles_down_(tiles_down) {
  if (const auto* fixed = std::get_if<scheduler_type::Static>(&scheduler_type)) {
    fixed_quality_ = fixed->quality;
    bytes_per_second_ = new_byte_budget(0);
    return;
  }
  bytes_per_second_ = std::get<scheduler_type::Network>(scheduler_type).bytes_per_second;
  estimator_ = std::make_shared<tile_estimator::TileEstimator>(std::move(tables), std::move(pool));
  auto [tx, rx] = sorvik_utils::channel::bounded<tiles::tile::Tile>(configured_num_cpus());
  try {
    sorvik_utils::thread::spawn_named("Tile Estimator", [rx = std::move(rx), estimator = estimator_]() mutable {
      tile_estimator::run_estimator_thread(std::move(rx), std::move(estimator));
    });
  } catch (const std::system_error& e) {
    fatal(kTileSchedulerTarget, e.what());
  }
  estimation_sender_ = std::move(tx);
}

void TileScheduler::set_bytes_per_second(SharedByteBudget bytes_per_second) {
  bytes_per_second_ = std::move(bytes_per_second);
}

std::optional<EstimationSender> TileScheduler::get_estimation_sender() const { return estimation_sender_; }

std::uint64_t TileScheduler::read_frame_budget(int read) const {
  const std::uint64_t budget = frame_budget(bytes_per_second_->load());
  if (budget_read_hook_) budget_read_hook_(read);
  return budget;
}

void TileScheduler::schedule(frame::frame_grid::FrameDiff& dirty, const SharedTileInfos& tile_infos,
                             std::uint32_t frame_id) {
  if (!estimator_) {
    schedule_fixed(dirty, tile_infos, frame_id);
    return;
  }
  const auto& estimates = *estimator_;

  std::uint64_t dirty_count = 0;
  for (const auto d : dirty.elements) dirty_count += d != 0 ? 1 : 0;

  const std::uint64_t frame_bytes = read_frame_budget(1);
  const std::uint64_t per_tile = frame_bytes / (dirty_count + 1);
  std::uint8_t base = kCheapestEstimated;
  for (std::uint8_t level = 0; level <= kCheapestEstimated; ++level) {
    if (estimates.get(level) < per_tile) {
      base = level;
      break;
    }
  }
  const std::uint64_t dirty_estimate = dirty_count * estimates.get(base);
  const std::int64_t signed_remainder =
      static_cast<std::int64_t>(read_frame_budget(2)) - static_cast<std::int64_t>(dirty_estimate);
  std::uint64_t remainder = signed_remainder > 0 ? static_cast<std::uint64_t>(signed_remainder) : 0;
  if (base == kCheapestEstimated && frame_bytes > 0 && dirty_estimate > kQuadAboveBudgets * frame_bytes) {
    schedule_quad(dirty, tile_infos, frame_id, dirty_count);
    return;
  }
  const auto base_quality = static_cast<FusedQuality>(base);
  if (dirty_count != 0) {
    sorvik_utils::log::trace(kTileSchedulerTarget, "dirty tiles: {} min_quality: {} dirty_est: {}B rem: {}B", dirty_count,
                             tiles::config::text(base_quality), dirty_estimate, remainder);
  }

  const FusedQuality upgrade = one_step_better(base_quality);
  const std::uint64_t upgrade_cost = estimates.get(value(upgrade));
  if (dirty_count != 0) {
    require_whole(dirty);
    auto infos = tile_infos->write();
    walk_raster(dirty, [&](std::int32_t x, std::int32_t y, std::uint8_t element) {
      if (element == 0) return true;
      FusedQuality chosen = base_quality;
      if (remainder > upgrade_cost) {
        remainder -= upgrade_cost;
        chosen = upgrade;
      }
      if (auto* info = info_at(*infos, x, y)) {
        info->quality = chosen;
        info->generation = frame_id;
      }
      return true;
    });
  }
  if (remainder == 0) return;
  schedule_quality_update_tiles_not_in_diff(dirty, tile_infos, frame_id, remainder);
}

void TileScheduler::schedule_quad(frame::frame_grid::FrameDiff& dirty, const SharedTileInfos& tile_infos,
                                  std::uint32_t frame_id, std::uint64_t dirty_count) {
  // At the cheapest estimated step such a frame (a whole screen in motion over a narrow link)
  // takes several frames' time to send, so each picture arrives that much later and the frame
  // rate falls to a fraction. At Quad (a quarter of the pixels, so about a quarter of the bytes)
  // frames keep near the budget; tiles go at HeavyQuant2x, in raster order, while a 48th of the
  // budget allows, so that the frames fill the budget and the rate control, which raises a budget
  // the sender fills, can still find a faster link. The refinement raises the
  // tiles once the picture settles.
  const auto& estimates = *estimator_;
  const std::uint64_t cheapest = estimates.get(kCheapestEstimated);
  const std::uint64_t quad = cheapest / kQuadShrink;
  const std::uint64_t allowed = bytes_per_second_->load() / kQuadFramesPerSecond;
  const std::uint64_t at_quad = dirty_count * quad;
  std::uint64_t remainder = allowed > at_quad ? allowed - at_quad : 0;
  sorvik_utils::log::trace(kTileSchedulerTarget, "dirty tiles: {} min_quality: {} dirty_est: {}B rem: {}B", dirty_count,
                           tiles::config::text(FusedQuality::Quad), at_quad, remainder);
  const std::uint64_t upgrade_cost = cheapest - quad;
  require_whole(dirty);
  auto infos = tile_infos->write();
  walk_raster(dirty, [&](std::int32_t x, std::int32_t y, std::uint8_t element) {
    if (element == 0) return true;
    FusedQuality chosen = FusedQuality::Quad;
    if (remainder > upgrade_cost) {
      remainder -= upgrade_cost;
      chosen = FusedQuality::HeavyQuant2x;
    }
    if (auto* info = info_at(*infos, x, y)) {
      info->quality = chosen;
      info->generation = frame_id;
    }
    return true;
  });
}

void TileScheduler::schedule_quality_update_tiles_not_in_diff(frame::frame_grid::FrameDiff& dirty,
                                                             const SharedTileInfos& tile_infos,
                                                             std::uint32_t frame_id, std::uint64_t remainder) {
  const auto& estimates = *estimator_;
  auto infos = tile_infos->write();
  std::uint32_t rounded_average = 0;
  {
    std::uint32_t sum = 0;
    std::uint32_t count = 0;
    for (const auto& info : infos->elements) {
      sum += value(info.quality);
      ++count;
    }
    // Every tile at High: none can be raised, as at every pulse on a still, refined screen.
    if (sum == 0) return;
    if (count != 0) {
      rounded_average =
          static_cast<std::uint32_t>(std::ceil(static_cast<float>(sum) / static_cast<float>(count)));
    }
  }
  const std::uint8_t floor = refinement_floor(rounded_average);

  walk_raster(dirty, [&](std::int32_t x, std::int32_t y, std::uint8_t& element) {
    if (element != 0) return true;
    if (remainder < estimates.get(kCheapestEstimated)) return false;
    auto* info = info_at(*infos, x, y);
    if (info == nullptr) return true;
    const FusedQuality current = info->quality;
    const FusedQuality next = one_step_better(current);
    if (next == current) return true;
    if (value(next) < floor) return true;
    const std::uint64_t cost = estimates.get(value(next));
    if (remainder < cost) return true;
    sorvik_utils::log::trace(kTileSchedulerTarget, "upgrading tile at {},{} from {} to {}", x, y,
                             tiles::config::text(current), tiles::config::text(next));
    element = 1;
    remainder -= cost;
    info->quality = next;
    info->generation = frame_id;
    return true;
  });
}

void TileScheduler::schedule_fixed(frame::frame_grid::FrameDiff& dirty, const SharedTileInfos& tile_infos,
                                   std::uint32_t frame_id) {
  auto infos = tile_infos->write();
  if (!fixed_quality_applied_) {
    for (auto& info : infos->elements) info.quality = fixed_quality_;
    fixed_quality_applied_ = true;
  }
  // The frame aggregator releases frames by id, so every tile sent must carry its frame's id.
  auto walk = dirty.iter(Raster{});
  while (auto item = walk.next()) {
    if (item->element == 0) continue;
    if (auto* info = info_at(*infos, item->x, item->y)) info->generation = frame_id;
  }
}

}  // namespace sorvik_codec::encoder::tile_scheduler
