// Chooses, once per frame, the fused step at which each dirty tile is sent and which unchanged
// tiles are sent again one step better. In budget mode 70 % of a sixtieth of the shared
// bytes-per-second value is divided among the dirty tiles by the estimator's per-step sizes;
// what is left raises some dirty tiles one step, then refines unchanged tiles in raster order. In
// fixed mode every tile gets one step once. Dirty tiles that would cost more than two frame budgets
// at the cheapest estimated step (HeavyQuant2x) go at Quad instead, some at HeavyQuant2x while a
// 48th of the budget allows, with nothing refined.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/encoder/scheduler_type.h"
#include "sorvik_codec/encoder/tile_estimator.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/sync/rwlock.h"

namespace sorvik_codec::encoder::tile_scheduler {

using SharedTileInfos = std::shared_ptr<sorvik_utils::sync::RwLocked<frame::frame_grid::TileInfoGrid>>;
using EstimationSender = sorvik_utils::channel::Sender<tiles::tile::Tile>;

// The step one better than `quality`; `High` stays `High`.
tiles::config::FusedQuality one_step_better(tiles::config::FusedQuality quality);

// 70 % of one sixtieth of a second's budget, in single precision as the budget has always been cut.
std::uint64_t frame_budget(std::uint64_t bytes_per_second);

// The lowest step the refinement may reach: one better than the rounded-up average step, within
// 0–7.
std::uint8_t refinement_floor(std::uint32_t rounded_average);

class TileScheduler {
 public:
  // Budget mode starts the "Tile Estimator" thread; fixed mode lets the tables and pool go.
  TileScheduler(std::size_t tiles_across, std::size_t tiles_down, const SchedulerType& scheduler_type,
                tile_estimator::SharedQtable tables, scoped_thread_pool::Pool pool);
  TileScheduler(const TileScheduler&) = delete;
  TileScheduler& operator=(const TileScheduler&) = delete;

  // Records each scheduled tile's step and the frame id as its generation; in budget mode may set
  // unchanged tiles in `dirty` when it refines them. `tile_infos` must hold at least the map's
  // tiles; positions it lacks are passed over.
  void schedule(frame::frame_grid::FrameDiff& dirty, const SharedTileInfos& tile_infos, std::uint32_t frame_id);

  // From now on the budget is whatever the caller stores into `bytes_per_second`.
  void set_bytes_per_second(SharedByteBudget bytes_per_second);

  // None in fixed mode.
  std::optional<EstimationSender> get_estimation_sender() const;

  // A new frame size: the tile counts of its grid.
  void set_tile_counts(std::size_t across, std::size_t down) {
    tiles_across_ = across;
    tiles_down_ = down;
  }

  std::size_t tiles_across() const { return tiles_across_; }
  std::size_t tiles_down() const { return tiles_down_; }

  // None in fixed mode.
  const std::shared_ptr<tile_estimator::TileEstimator>& estimator() const { return estimator_; }

  // Called after each of the two budget reads of a frame (1, then 2); lets a test store a new
  // value between them.
  void set_budget_read_hook(std::function<void(int read)> hook) { budget_read_hook_ = std::move(hook); }

 private:
  std::uint64_t read_frame_budget(int read) const;
  void schedule_fixed(frame::frame_grid::FrameDiff& dirty, const SharedTileInfos& tile_infos,
                      std::uint32_t frame_id);
  // Dirty tiles at Quad, or HeavyQuant2x while a 48th of the budget allows.
  void schedule_quad(frame::frame_grid::FrameDiff& dirty, const SharedTileInfos& tile_infos, std::uint32_t frame_id,
                     std::uint64_t dirty_count);
  void schedule_quality_update_tiles_not_in_diff(frame::frame_grid::FrameDiff& dirty,
                                                 const SharedTileInfos& tile_infos, std::uint32_t frame_id,
                                                 std::uint64_t remainder);

  std::optional<EstimationSender> estimation_sender_;
  SharedByteBudget bytes_per_second_;
  std::size_t tiles_across_ = 0;
  std::size_t tiles_down_ = 0;
  std::shared_ptr<tile_estimator::TileEstimator> estimator_;
  tiles::config::FusedQuality fixed_quality_ = tiles::config::FusedQuality::High;
  bool fixed_quality_applied_ = false;
  std::function<void(int)> budget_read_hook_;
};

}  // namespace sorvik_codec::encoder::tile_scheduler
