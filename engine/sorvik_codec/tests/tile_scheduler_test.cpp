#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>
#include <variant>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/encoder/scheduler_type.h"
#include "sorvik_codec/encoder/tile_scheduler.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tests/qtables_support.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/sync/rwlock.h"

namespace {

namespace encoder = sorvik_codec::encoder;
using encoder::tile_scheduler::SharedTileInfos;
using encoder::tile_scheduler::TileScheduler;
using scoped_thread_pool::Pool;
using sorvik_codec::frame::frame_grid::FrameDiff;
using sorvik_codec::frame::frame_grid::TileInfo;
using sorvik_codec::frame::frame_grid::TileInfoGrid;
using sorvik_codec::tiles::config::FusedQuality;

constexpr std::uint32_t kFrameId = 0x5EED;

using sorvik_codec::test::shared_tables;


// The threads of this process, and those of them of that name, as the system lists them.
std::size_t threads_named(std::string_view name) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    n += std::getline(comm, line) && line == name;
  }
  return n;
}
std::size_t thread_count() {
  std::error_code ec;
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task", ec);
  return static_cast<std::size_t>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

// Each budget scheduler leaves an estimator thread that ends on its own once the scheduler is
// gone; the fixture waits for those ends so that none outlives its test (by the system's thread
// list: their exit line is rate-limited). A thread that has not yet named itself is only seen in
// the count, so both are awaited.
class Scheduling : public ::testing::Test {
 protected:
  TileScheduler make(std::uint32_t wide, std::uint32_t high, const encoder::SchedulerType& type) {
    return TileScheduler(wide, high, type, shared_tables(), Pool::with_thread_config(1, {}));
  }
  TileScheduler budget_scheduler(std::uint32_t wide, std::uint32_t high, std::uint64_t bytes_per_second) {
    return make(wide, high, encoder::scheduler_type::Network{encoder::new_byte_budget(bytes_per_second)});
  }
  void SetUp() override { threads_before_ = thread_count(); }
  void TearDown() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((threads_named("Tile Estimator") > 0 || thread_count() > threads_before_) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(threads_named("Tile Estimator"), 0u);
  }

 private:
  std::size_t threads_before_ = 0;
};

// Every tile at `quality` with generation 0, as the encoder makes it (there: `Quad`).
SharedTileInfos infos_of(std::uint32_t wide, std::uint32_t high, FusedQuality quality = FusedQuality::Quad) {
  auto grid = TileInfoGrid::new_from_tile_dimensions(wide, high);
  for (auto& info : grid.elements) info.quality = quality;
  return std::make_shared<sorvik_utils::sync::RwLocked<TileInfoGrid>>(std::move(grid));
}

// The first `dirty` tiles in raster order set.
FrameDiff diff_of(std::uint32_t wide, std::uint32_t high, std::size_t dirty) {
  auto diff = FrameDiff::new_from_tile_dimensions(wide, high);
  for (std::size_t i = 0; i < dirty; ++i) diff.elements[i] = 1;
  return diff;
}

std::vector<FusedQuality> qualities(const SharedTileInfos& infos) {
  std::vector<FusedQuality> out;
  for (const auto& info : infos->read()->elements) out.push_back(info.quality);
  return out;
}

// Runs of (count, quality), raster order.
std::vector<FusedQuality> runs(std::initializer_list<std::pair<std::size_t, FusedQuality>> parts) {
  std::vector<FusedQuality> out;
  for (const auto& [count, quality] : parts) out.insert(out.end(), count, quality);
  return out;
}

std::vector<std::string> trace_lines(const sorvik_utils::log::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& record : capture.records()) {
    if (record.target == "sorvik_codec::encoder::tile_scheduler" && record.level == sorvik_utils::log::Level::Trace &&
        record.message.starts_with("dirty tiles")) {
      out.push_back(record.message);
    }
  }
  return out;
}

TEST(TileSchedulerArithmetic, FrameBudgetIsSeventyPercentOfASixtiethInSinglePrecision) {
  EXPECT_EQ(encoder::tile_scheduler::frame_budget(6'000'000), 70'000u);
  EXPECT_EQ(encoder::tile_scheduler::frame_budget(3'000'000), 35'000u);
  EXPECT_EQ(encoder::tile_scheduler::frame_budget(0), 0u);
  EXPECT_EQ(encoder::tile_scheduler::frame_budget(59), 0u);
  EXPECT_EQ(encoder::tile_scheduler::frame_budget(std::numeric_limits<std::uint64_t>::max()),
            215'212'015'109'537'792u);
}

TEST(TileSchedulerArithmetic, OneStepBetterStopsAtHigh) {
  using encoder::tile_scheduler::one_step_better;
  EXPECT_EQ(one_step_better(FusedQuality::High), FusedQuality::High);
  EXPECT_EQ(one_step_better(FusedQuality::High1x), FusedQuality::High);
  EXPECT_EQ(one_step_better(FusedQuality::HeavyQuant2x), FusedQuality::Low2x);
  EXPECT_EQ(one_step_better(FusedQuality::Quad), FusedQuality::HeavyQuant2x);
}

TEST(TileSchedulerArithmetic, RefinementFloorFollowsTheRoundedAverage) {
  const std::vector<std::pair<std::uint32_t, std::uint8_t>> cases = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3},
                                                                     {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 7}};
  for (const auto& [average, floor] : cases) {
    EXPECT_EQ(encoder::tile_scheduler::refinement_floor(average), floor) << "average " << average;
  }
}

struct BudgetCase {
  const char* name;
  std::uint64_t bytes_per_second;
  std::uint32_t wide, high;
  std::size_t dirty;
  FusedQuality clean_quality;              // of the tiles after the dirty ones
  std::vector<FusedQuality> after;         // every tile, raster order
  std::vector<bool> scheduled;             // tiles that carry the frame id afterwards
  std::string trace;                       // empty: no line
};

std::vector<bool> first(std::size_t n, std::size_t total) {
  std::vector<bool> out(total, false);
  for (std::size_t i = 0; i < n; ++i) out[i] = true;
  return out;
}

TEST_F(Scheduling, BudgetModeSplitsTheFrameBudgetAmongDirtyTiles) {
  const std::vector<BudgetCase> cases = {
      // F 70,000, P 700, base Medium2x, R 17,926: 22 upgrades to High2x leave 568, enough for two
      // unchanged tiles to climb from Quad at 233 each.
      {"six million, 99 dirty", 6'000'000, 13, 8, 99, FusedQuality::Quad,
       runs({{22, FusedQuality::High2x}, {77, FusedQuality::Medium2x}, {2, FusedQuality::HeavyQuant2x},
             {3, FusedQuality::Quad}}),
       first(101, 104), "dirty tiles: 99 min_quality: Medium2x dirty_est: 52074B rem: 17926B"},
      // P 174 is below every estimate: all HeavyQuant2x, the estimate passes F, nothing is left.
      {"three million, 200 dirty", 3'000'000, 20, 11, 200, FusedQuality::Quad,
       runs({{200, FusedQuality::HeavyQuant2x}, {20, FusedQuality::Quad}}), first(200, 220),
       "dirty tiles: 200 min_quality: HeavyQuant2x dirty_est: 46600B rem: 0B"},
      // F 11,666: 110 dirty tiles at HeavyQuant2x (25,630) pass two frame budgets, so Quad (58
      // each, 6,380), and a 48th of the budget (20,833) less that raises 82 of them at 175 each;
      // nothing is refined.
      {"a million, 110 dirty", 1'000'000, 11, 11, 110, FusedQuality::Low2x,
       runs({{82, FusedQuality::HeavyQuant2x}, {28, FusedQuality::Quad}, {11, FusedQuality::Low2x}}),
       first(110, 121), "dirty tiles: 110 min_quality: Quad dirty_est: 6380B rem: 14453B"},
      // 100 of them (23,300) do not: HeavyQuant2x.
      {"a million, 100 dirty", 1'000'000, 10, 11, 100, FusedQuality::Low2x,
       runs({{100, FusedQuality::HeavyQuant2x}, {10, FusedQuality::Low2x}}), first(100, 110),
       "dirty tiles: 100 min_quality: HeavyQuant2x dirty_est: 23300B rem: 0B"},
      {"no budget", 0, 4, 2, 5, FusedQuality::Low2x,
       runs({{5, FusedQuality::HeavyQuant2x}, {3, FusedQuality::Low2x}}), first(5, 8),
       "dirty tiles: 5 min_quality: HeavyQuant2x dirty_est: 1165B rem: 0B"},
      // Unlimited: dirty tiles High; unchanged ones one step up, here not past the floor (sum 6 over
      // 4 tiles rounds up to 2, floor 1).
      {"unlimited", std::numeric_limits<std::uint64_t>::max(), 4, 1, 2, FusedQuality::Low1x,
       runs({{2, FusedQuality::High}, {2, FusedQuality::Medium1x}}), first(4, 4),
       "dirty tiles: 2 min_quality: High dirty_est: 8000B rem: 215212015109529792B"},
      // The whole frame budget refines: average 6, floor 5, so Low2x may climb to Medium2x.
      {"no dirty tiles", 6'000'000, 4, 1, 0, FusedQuality::Low2x, runs({{4, FusedQuality::Medium2x}}), first(4, 4),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scheduler = budget_scheduler(c.wide, c.high, c.bytes_per_second);
    auto infos = infos_of(c.wide, c.high, FusedQuality::Quad);
    for (std::size_t i = c.dirty; i < infos->read()->elements.size(); ++i) infos->write()->elements[i].quality = c.clean_quality;
    auto diff = diff_of(c.wide, c.high, c.dirty);
    sorvik_utils::log::ScopedCapture capture;
    scheduler.schedule(diff, infos, kFrameId);

    EXPECT_EQ(qualities(infos), c.after);
    const auto grid = infos->read();
    for (std::size_t i = 0; i < c.scheduled.size(); ++i) {
      EXPECT_EQ(grid->elements[i].generation, c.scheduled[i] ? kFrameId : 0u) << "tile " << i;
      // Whatever was scheduled is in the map, so the compressor sends it with this frame.
      EXPECT_EQ(diff.elements[i], c.scheduled[i] ? 1 : 0) << "tile " << i;
    }
    const auto lines = trace_lines(capture);
    if (c.trace.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.trace});
    }
  }
}

TEST_F(Scheduling, AFreshGridClimbsOneStepPerFrameBelowTheAverage) {
  auto scheduler = budget_scheduler(8, 4, std::numeric_limits<std::uint64_t>::max());
  auto infos = infos_of(8, 4, FusedQuality::Quad);

  auto diff = diff_of(8, 4, 0);
  scheduler.schedule(diff, infos, 1);
  EXPECT_EQ(qualities(infos), runs({{32, FusedQuality::HeavyQuant2x}}));
  EXPECT_EQ(diff.elements, std::vector<std::uint8_t>(32, 1));

  diff = diff_of(8, 4, 0);
  scheduler.schedule(diff, infos, 2);
  EXPECT_EQ(qualities(infos), runs({{32, FusedQuality::Low2x}}));
  for (const auto& info : infos->read()->elements) EXPECT_EQ(info.generation, 2u);
}

TEST_F(Scheduling, RefinementServesEarlierTilesFirstAndLogsEachStep) {
  // A frame share that buys three steps of 233 but not four.
  const std::uint64_t bytes_per_second = 60 * 1000;
  const std::uint64_t frame = encoder::tile_scheduler::frame_budget(bytes_per_second);
  ASSERT_GE(frame, 3 * 233u);
  ASSERT_LT(frame, 4 * 233u);
  auto scheduler = budget_scheduler(6, 1, bytes_per_second);
  auto infos = infos_of(6, 1, FusedQuality::Quad);
  auto diff = diff_of(6, 1, 0);
  sorvik_utils::log::ScopedCapture capture;
  scheduler.schedule(diff, infos, kFrameId);
  EXPECT_EQ(qualities(infos), runs({{3, FusedQuality::HeavyQuant2x}, {3, FusedQuality::Quad}}));
  EXPECT_EQ(diff.elements, (std::vector<std::uint8_t>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(capture.count("upgrading tile at 0,0 from Quad to HeavyQuant2x"), 1u);
  EXPECT_EQ(capture.count("upgrading tile at 2,0 from Quad to HeavyQuant2x"), 1u);
  EXPECT_EQ(capture.count("upgrading tile at 3,0 from Quad to HeavyQuant2x"), 0u);
}

TEST_F(Scheduling, RefinementPassesOverAStepItCannotAffordAndTakesACheaperOne) {
  // No dirty tiles; the first tile's step to Low2x costs 350, more than the frame share; the next
  // tile's step to HeavyQuant2x (233) fits. The High tile keeps the floor low (average 5, floor 4).
  const std::uint64_t bytes_per_second = 60 * 400;
  const std::uint64_t frame = encoder::tile_scheduler::frame_budget(bytes_per_second);
  ASSERT_GE(frame, 233u);
  ASSERT_LT(frame, 350u);
  auto scheduler = budget_scheduler(3, 1, bytes_per_second);
  auto infos = infos_of(3, 1, FusedQuality::Quad);
  infos->write()->elements[0].quality = FusedQuality::HeavyQuant2x;
  infos->write()->elements[2].quality = FusedQuality::High;
  auto diff = diff_of(3, 1, 0);
  scheduler.schedule(diff, infos, kFrameId);
  EXPECT_EQ(qualities(infos),
            (std::vector<FusedQuality>{FusedQuality::HeavyQuant2x, FusedQuality::HeavyQuant2x, FusedQuality::High}));
  EXPECT_EQ(diff.elements, (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_EQ(infos->read()->elements[0].generation, 0u);
}

TEST_F(Scheduling, ABudgetStoredBetweenTheTwoReadsChangesOnlyTheRemainder) {
  auto budget = encoder::new_byte_budget(6'000'000);
  auto scheduler = make(13, 8, encoder::scheduler_type::Network{budget});
  scheduler.set_budget_read_hook([&](int read) {
    if (read == 1) budget->store(0);
  });
  auto infos = infos_of(13, 8);
  auto diff = diff_of(13, 8, 99);
  sorvik_utils::log::ScopedCapture capture;
  scheduler.schedule(diff, infos, kFrameId);
  // The base still comes from F = 70,000; F′ = 0 leaves nothing for upgrades or refinement.
  EXPECT_EQ(qualities(infos), runs({{99, FusedQuality::Medium2x}, {5, FusedQuality::Quad}}));
  EXPECT_EQ(trace_lines(capture),
            std::vector<std::string>{"dirty tiles: 99 min_quality: Medium2x dirty_est: 52074B rem: 0B"});
}

TEST_F(Scheduling, SetBytesPerSecondReadsTheCallersCellFromThenOn) {
  auto original = encoder::new_byte_budget(0);
  auto scheduler = make(13, 8, encoder::scheduler_type::Network{original});
  auto replacement = encoder::new_byte_budget(6'000'000);
  scheduler.set_bytes_per_second(replacement);
  auto infos = infos_of(13, 8);
  auto diff = diff_of(13, 8, 99);
  scheduler.schedule(diff, infos, kFrameId);
  EXPECT_EQ(qualities(infos)[0], FusedQuality::High2x);

  replacement->store(0);
  original->store(6'000'000);  // no longer read
  diff = diff_of(13, 8, 99);
  scheduler.schedule(diff, infos, kFrameId + 1);
  EXPECT_EQ(qualities(infos)[0], FusedQuality::HeavyQuant2x);
}

TEST_F(Scheduling, TilesTheInfoGridLacksArePassedOver) {
  auto scheduler = budget_scheduler(4, 2, std::numeric_limits<std::uint64_t>::max());
  auto infos = infos_of(4, 1);
  auto diff = diff_of(4, 2, 8);
  scheduler.schedule(diff, infos, kFrameId);
  EXPECT_EQ(qualities(infos), runs({{4, FusedQuality::High}}));
}

TEST_F(Scheduling, BudgetModeHandsOutTheEstimatorsChannel) {
  auto scheduler = budget_scheduler(2, 2, 1000);
  const auto sender = scheduler.get_estimation_sender();
  ASSERT_TRUE(sender.has_value());
  EXPECT_EQ(sender->capacity(), sorvik_codec::configured_num_cpus());
  ASSERT_NE(scheduler.estimator(), nullptr);
  EXPECT_EQ(scheduler.estimator()->get(0), 4000u);
}

TEST_F(Scheduling, FixedModeSetsEveryQualityOnceAndRecordsGenerations) {
  auto scheduler = make(4, 2, encoder::scheduler_type::Static{FusedQuality::Low1x});
  EXPECT_FALSE(scheduler.get_estimation_sender().has_value());
  EXPECT_EQ(scheduler.estimator(), nullptr);

  auto infos = infos_of(4, 2);
  auto diff = diff_of(4, 2, 3);
  const auto map_before = diff.elements;
  scheduler.schedule(diff, infos, kFrameId);
  EXPECT_EQ(qualities(infos), runs({{8, FusedQuality::Low1x}}));
  EXPECT_EQ(diff.elements, map_before);
  {
    const auto grid = infos->read();
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(grid->elements[i].generation, i < 3 ? kFrameId : 0u) << i;
  }

  // Later frames leave the qualities alone but still stamp their dirty tiles with their id.
  infos->write()->elements[5].quality = FusedQuality::High;
  auto later = FrameDiff::new_from_tile_dimensions(4, 2);
  later.elements[5] = 1;
  later.elements[7] = 1;
  scheduler.schedule(later, infos, kFrameId + 1);
  const auto grid = infos->read();
  EXPECT_EQ(grid->elements[5].quality, FusedQuality::High);
  EXPECT_EQ(grid->elements[5].generation, kFrameId + 1);
  EXPECT_EQ(grid->elements[7].generation, kFrameId + 1);
  EXPECT_EQ(grid->elements[0].generation, kFrameId);
  EXPECT_EQ(grid->elements[6].generation, 0u);
}

}  // namespace
