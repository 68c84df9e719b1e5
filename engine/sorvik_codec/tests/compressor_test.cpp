/*
 * Drives the compressor end to end: a locked frame, a tile info grid and an optional dirty map go
 * in, and compressed tiles are read back from a bounded aggregator channel. Synchronous frames are
 * complete when compress_frame returns, so a large queue can be drained afterwards. Queued frames
 * run on a background thread, and tests destroy the compressor or block on the receiver before
 * judging them. Small queues are used on purpose to stall the sender and expose locking,
 * back-pressure and shutdown. Other cases check header settings, log lines, pool sizing and the
 * sampling of tiles for estimation.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/encoder/compressor.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tests/qtables_support.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/sync/rwlock.h"
#include "sorvik_utils/thread.h"

namespace {

namespace compressor = sorvik_codec::encoder::compressor;
namespace frame = sorvik_codec::frame;
namespace config = sorvik_codec::tiles::config;
using compressor::Compressor;
using frame::frame_grid::FrameDiff;
using frame::frame_grid::TileInfo;
using frame::frame_grid::TileInfoGrid;
using scoped_thread_pool::Pool;
using sorvik_codec::render_proxy::RequiredCodecConfig;
using sorvik_codec::render_proxy::frame_aggregator::FrameAggregatorData;
using sorvik_codec::tiles::tile::Tile;
using sorvik_codec::tiles::tile::TileHeader;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

// Target by which tests pick out the compressor's records before judging them as a list.
constexpr std::string_view kTarget = "sorvik_codec::encoder::compressor";

using sorvik_codec::test::shared_tables;

// Fills the whole buffer, alpha included, with one value, so a cut tile's expected bytes are
// known. The lock wrapper lets the compressor and a writer contend for the same frame, as one test
// does.
frame::SharedFrame make_frame(const frame::FrameFormat& format, std::uint8_t fill) {
  auto pixels = frame::Frame::with_format(format);
  std::fill(pixels.data.begin(), pixels.data.end(), fill);
  return std::make_shared<sorvik_utils::sync::RwLocked<frame::Frame>>(std::move(pixels));
}

// Gives all tiles of the grid the same frame id and quality.
compressor::SharedTileInfos infos_for(const frame::FrameFormat& format, TileInfo info) {
  auto grid = TileInfoGrid::new_from_tile_dimensions(format.tiles_wide(), format.tiles_high());
  std::fill(grid.elements.begin(), grid.elements.end(), info);
  return std::make_shared<sorvik_utils::sync::RwLocked<TileInfoGrid>>(std::move(grid));
}

// Marks tiles by x + y × width: in the 10-tile-wide grid of a 640-pixel frame, (4, 2) becomes
// element 24. Coordinates must lie inside the grid, since (10, 0) would silently mark (0, 1).
FrameDiff dirty_map(const frame::FrameFormat& format, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& set) {
  auto map = FrameDiff::new_from_tile_dimensions(format.tiles_wide(), format.tiles_high());
  for (auto [x, y] : set) map.elements[x + y * map.tiles_wide] = 1;
  return map;
}

// One received item, with the header decoded from the compressed bytes rather than taken from the
// sender's data. Tests can therefore compare what was written with what the aggregator was told.
struct SentTile {
  TileHeader header;
  std::uint32_t frame_id;
  bool is_last;
  RequiredCodecConfig config;
  sorvik_codec::tiles::compressed_tile::CompressedTile tile;
};

// Throws on an unusable item because there is no tile to return. The last-tile flag and frame id
// travel both on the item and inside the tile, and the two copies must agree.
SentTile as_tile(FrameAggregatorData item) {
  auto* tile = std::get_if<sorvik_codec::encoder::encoder_inner::outbound::Tile>(&item.data);
  if (tile == nullptr) throw std::runtime_error("not a tile");
  auto header = tile->tile.decompress_header();
  if (!header) throw std::runtime_error("no header");
  EXPECT_EQ(tile->eof, item.is_last);
  EXPECT_EQ(tile->frame_id, item.frame_id);
  return SentTile{*header, item.frame_id, item.is_last, item.required_codec_config, tile->tile};
}

// Takes what is queued now and never waits. Call it after a synchronous frame or once the
// compressor is gone; while the background thread is still sending, it could stop early.
std::vector<SentTile> drain(const sorvik_utils::channel::Receiver<FrameAggregatorData>& rx) {
  std::vector<SentTile> out;
  while (auto item = rx.try_recv()) out.push_back(as_tile(std::move(*item)));
  return out;
}

// A compressor over a generously sized aggregator channel, so synchronous frames never block.
struct Rig {
  // The default capacity exceeds the largest frame used here, 31 × 18 = 558 tiles. With a smaller
  // one, a synchronous call needs another thread reading.
  explicit Rig(frame::FrameFormat f, std::size_t capacity = 1024,
               std::optional<compressor::EstimationSender> estimation = std::nullopt)
      : format(f) {
    auto [tx, r] = sorvik_utils::channel::bounded<FrameAggregatorData>(capacity);
    rx = std::move(r);
    // The sending end moves into the compressor and the rig keeps none, so destroying the
    // compressor is what closes the channel.
    compressor.emplace(format, shared_tables(), Pool::with_thread_config(4, {}), std::move(estimation), std::move(tx));
  }
  frame::FrameFormat format;
  sorvik_utils::channel::Receiver<FrameAggregatorData> rx;
  // Optional so that a test can end the compressor with reset and still read rx. Being declared
  // last, it is also destroyed first, while its receiver is still connected.
  std::optional<Compressor> compressor;
};

TEST(CompressorHeaders, EachFusedStepSetsItsScaleQualityAndSubsampling) {
  struct Row {
    config::FusedQuality quality;
    config::Scale scale;
    config::QualityLevel qfactor;
    bool chroma;
  };
  using config::QualityLevel;
  const std::vector<Row> rows = {
      {config::FusedQuality::High, config::scale::One{}, QualityLevel::Highest, false},
      {config::FusedQuality::High1x, config::scale::One{}, QualityLevel::High, true},
      {config::FusedQuality::Medium1x, config::scale::One{}, QualityLevel::MediumHigh, true},
      {config::FusedQuality::Low1x, config::scale::One{}, QualityLevel::MediumLow, true},
      {config::FusedQuality::High2x, config::scale::Two{}, QualityLevel::MediumHigh, true},
      {config::FusedQuality::Medium2x, config::scale::Two{}, QualityLevel::MediumLow, true},
      {config::FusedQuality::Low2x, config::scale::Two{}, QualityLevel::Low, true},
      {config::FusedQuality::HeavyQuant2x, config::scale::Two{}, QualityLevel::Lowest, true},
      {config::FusedQuality::Quad, config::scale::Four{}, QualityLevel::Lowest, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(config::text(row.quality)));
    // The info's frame id becomes the header's generation id. The eof flag stays false at this
    // point; compress_frame sets it on the last tile it sends.
    const auto header = compressor::header_for(5, 9, TileInfo{1234, row.quality});
    EXPECT_EQ(header.x, 5);
    EXPECT_EQ(header.y, 9);
    EXPECT_EQ(header.generation_id, 1234u);
    EXPECT_EQ(header.scale, row.scale);
    EXPECT_EQ(header.qfactor, row.qfactor);
    EXPECT_EQ(header.chroma_subsampled, row.chroma);
    EXPECT_FALSE(header.eof);
  }
}

TEST(Compressor, WithoutAMapSendsEveryTileOfTheFrameWithTheEofTileLast) {
  const auto format = frame::FrameFormat::bgra(1920, 1080, true);
  Rig rig(format);
  const auto infos = infos_for(format, TileInfo{77, config::FusedQuality::Medium2x});
  rig.compressor->compress_frame(make_frame(format, 90), std::nullopt, infos, sorvik_codec::Raster{}, true,
                                 RequiredCodecConfig::TileOnly);
  const auto tiles = drain(rig.rx);
  // 1920 / 64 = 30 columns and 1080 / 64 = 16.9, rounded up to 17 rows: 510 tiles.
  ASSERT_EQ(tiles.size(), 510u);
  std::set<std::pair<int, int>> positions;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const auto& t = tiles[i];
    EXPECT_EQ(t.header.eof, i + 1 == tiles.size()) << i;
    EXPECT_EQ(t.is_last, i + 1 == tiles.size()) << i;
    EXPECT_EQ(t.frame_id, 77u);
    EXPECT_EQ(t.header.generation_id, 77u);
    EXPECT_EQ(t.config, RequiredCodecConfig::TileOnly);
    positions.emplace(t.header.x, t.header.y);
  }
  // With 510 tiles received, 510 distinct positions prove that none was sent twice or left out.
  EXPECT_EQ(positions.size(), 510u);
  // The last tile in raster order carries eof.
  EXPECT_EQ(tiles.back().header.x, 29);
  EXPECT_EQ(tiles.back().header.y, 16);
}

// Each tile's bytes are those of the tile cut and compressed on its own on one thread, whatever
// the pool's size and however small the aggregator's queue.
TEST(Compressor, EachTilesBytesAreThoseOfTheTileCompressedAloneOnOneThread) {
  // Both sides are multiples of 64, giving 10 × 6 = 60 whole tiles, so the reference cut below
  // needs no edge handling.
  const auto format = frame::FrameFormat::bgra(640, 384, true);
  auto pixels = frame::Frame::with_format(format);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < pixels.data.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Smooth gradients with noisy bands, so tiles differ and code to different lengths.
    pixels.data[i] = (i / format.bytes_per_row) % 7 == 0 ? static_cast<std::uint8_t>(seed >> 24)
                                                         : static_cast<std::uint8_t>(i / 97);
  }
  // Copied before the move on the next line, which hands the buffer over; the reference tiles must
  // come from the same pixels.
  const frame::Frame reference_frame = pixels;
  const auto shared = std::make_shared<sorvik_utils::sync::RwLocked<frame::Frame>>(std::move(pixels));
  const auto infos = infos_for(format, TileInfo{5, config::FusedQuality::High1x});

  // Keyed by position, so the comparison does not depend on the order in which tiles arrive.
  std::map<std::pair<int, int>, std::vector<std::uint8_t>> expected;
  for (std::uint32_t y = 0; y < format.tiles_high(); ++y) {
    for (std::uint32_t x = 0; x < format.tiles_wide(); ++x) {
      Tile tile;
      tile.header = compressor::header_for(x, y, TileInfo{5, config::FusedQuality::High1x});
      // The flag is part of the written header, so the last tile's bytes would differ without it.
      tile.header.eof = x + 1 == format.tiles_wide() && y + 1 == format.tiles_high();
      for (std::size_t row = 0; row < 64; ++row) {
        // Skips whole pixel rows, then x tiles of 256 bytes: tile (2, 1), row 3 starts at 67 ×
        // bytes_per_row + 512.
        const std::size_t from = (y * 64 + row) * format.bytes_per_row + x * 64 * 4;
        std::copy_n(reference_frame.data.begin() + static_cast<std::ptrdiff_t>(from), 64 * 4,
                    tile.pixels.begin() + static_cast<std::ptrdiff_t>(row * 64 * 4));
      }
      const auto coded = tile.compress_with_header(tile.header, *shared_tables());
      ASSERT_TRUE(coded.has_value());
      expected[{x, y}].assign(coded->bytes().begin(), coded->bytes().end());
    }
  }

  for (const std::size_t workers : {1u, 3u, 8u}) {
    // A queue of one makes the sender wait between tiles, while 1024 never fills; neither may
    // change the bytes.
    for (const std::size_t capacity : {1u, 1024u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, queue of " + std::to_string(capacity));
      auto [tx, rx] = sorvik_utils::channel::bounded<FrameAggregatorData>(capacity);
      Compressor c(format, shared_tables(), Pool::with_thread_config(workers, {}), std::nullopt, std::move(tx));
      std::vector<SentTile> tiles;
      // Must run alongside the call below, which would otherwise wait forever on the queue of one.
      // It stops at the last tile because the compressor still holds its sender, so recv would not
      // report an end.
      std::thread reader([&, rx = rx] {
        while (auto item = rx.recv()) {
          tiles.push_back(as_tile(std::move(*item)));
          if (tiles.back().is_last) return;
        }
      });
      c.compress_frame(shared, std::nullopt, infos, sorvik_codec::Raster{}, true, RequiredCodecConfig::TileOnly);
      // The join also makes tiles readable here, as the reader thread was filling it.
      reader.join();
      ASSERT_EQ(tiles.size(), expected.size());
      std::set<std::pair<int, int>> seen;
      for (const auto& t : tiles) {
        const std::pair<int, int> at{t.header.x, t.header.y};
        EXPECT_TRUE(seen.insert(at).second) << "tile sent twice";
        const auto bytes = t.tile.bytes();
        // A position that was not expected yields an empty vector from the map and so fails the
        // comparison.
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected[at]) << at.first << "," << at.second;
      }
      EXPECT_TRUE(tiles.back().is_last);
    }
  }
}

// While the aggregator's queue is full, the frame is free again: its tiles were cut and coded
// before the hand-over, so the capture side can write the next frame.
TEST(Compressor, AFullAggregatorQueueDoesNotHoldTheFramesLock) {
  // 4 × 2 = 8 tiles against one slot, so the sender has to wait until someone reads.
  const auto format = frame::FrameFormat::bgra(256, 128, true);
  auto [tx, rx] = sorvik_utils::channel::bounded<FrameAggregatorData>(1);
  Compressor c(format, shared_tables(), Pool::with_thread_config(2, {}), std::nullopt, std::move(tx));
  const auto shared = make_frame(format, 40);
  // Runs on its own thread, since the synchronous call cannot return until this test empties the
  // queue.
  auto sending = std::async(std::launch::async, [&] {
    c.compress_frame(shared, std::nullopt, infos_for(format, TileInfo{}), sorvik_codec::Raster{}, true,
                     RequiredCodecConfig::TileOnly);
  });
  // The first tile fills the queue; the sender then waits for room.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rx.len() < 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  // Seeing one queued tile shows that the hand-over has begun and that the next send finds no
  // room.
  ASSERT_EQ(rx.len(), 1u);
  bool written = false;
  while (!written && std::chrono::steady_clock::now() < give_up) {
    // The guard is a temporary, so a successful attempt releases the lock at the end of the
    // statement.
    written = shared->try_write().has_value();
    if (!written) std::this_thread::yield();
  }
  EXPECT_TRUE(written) << "the frame stayed locked while the sender waited";
  // The call must still be pending; otherwise the lock might have been free simply because the
  // frame was finished.
  EXPECT_NE(sending.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "all 8 tiles fit a queue of 1?";
  // The remaining tiles have to be taken before get, or the sender would never finish.
  std::size_t received = 0;
  while (received < 8 && rx.recv()) ++received;
  sending.get();
  EXPECT_EQ(received, 8u);
}

// Under taskset or a container's limit the pool is sized by the processors allowed, not by those
// the machine has. Run on a thread of its own, whose mask the test narrows.
TEST(EncoderPoolSize, FollowsTheProcessorsTheThreadMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  // Allowed processors need not start at 0 or be consecutive, so their actual numbers are
  // collected and reused for the narrow mask.
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &allowed)) cpus.push_back(i);
  }
  ASSERT_FALSE(cpus.empty());
  // The count follows the calling thread's affinity mask, which is what the next part varies.
  EXPECT_EQ(sorvik_codec::configured_num_cpus(), cpus.size());
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}}) {
    // A thread cannot be given more processors than it was allowed, so a single-processor machine
    // skips the second round.
    if (n > cpus.size()) continue;
    std::size_t counted = 0;
    std::thread([&] {
      cpu_set_t narrow;
      CPU_ZERO(&narrow);
      for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &narrow);
      // A failed ASSERT leaves just the lambda; counted then stays 0 and the check after the join
      // fails as well.
      ASSERT_EQ(sched_setaffinity(0, sizeof(narrow), &narrow), 0);
      counted = sorvik_codec::configured_num_cpus();
    }).join();
    EXPECT_EQ(counted, n);
  }
}

TEST(Compressor, OneDirtyTileIsSentFromTheCallingThread) {
  const auto format = frame::FrameFormat::bgra(640, 480, true);
  Rig rig(format);
  const auto infos = infos_for(format, TileInfo{3, config::FusedQuality::High});
  std::string caller;
  std::vector<sorvik_utils::log::Record> records;
  // A named thread makes the caller recognisable in the records. They are copied out before the
  // capture ends, and the join guarantees they are complete when read.
  auto worker = sorvik_utils::thread::spawn_named("compressor test caller", [&] {
    ScopedCapture capture(Level::Trace);
    caller = std::string(sorvik_utils::thread::current_name());
    rig.compressor->compress_frame(make_frame(format, 10), dirty_map(format, {{4, 2}}), infos, sorvik_codec::Raster{},
                                   true, RequiredCodecConfig::TileAndH264);
    records = capture.records();
  });
  ASSERT_TRUE(worker.join().has_value());
  const auto tiles = drain(rig.rx);
  ASSERT_EQ(tiles.size(), 1u);
  // Tile (4, 2) is not the last in raster order; eof marks the last tile sent, which here is the
  // only one.
  EXPECT_TRUE(tiles[0].header.eof);
  EXPECT_EQ(tiles[0].header.x, 4);
  EXPECT_EQ(tiles[0].header.y, 2);

  std::vector<std::string> lines;
  for (const auto& r : records) {
    if (r.target != kTarget) continue;
    lines.push_back(r.message);
    // A record from a pool worker or the background thread would carry another name, so this shows
    // the single tile took the direct path.
    EXPECT_EQ(r.thread, caller) << r.message;
  }
  // No sampling here and no queueing: the synchronous path logs only these.
  EXPECT_EQ(lines, (std::vector<std::string>{"acquiring frame_data RwLock", "sending compressed tile", "tile sent"}));
}

TEST(Compressor, AMapWithNoSetTileSendsAndLogsNothing) {
  const auto format = frame::FrameFormat::bgra(640, 480, true);
  Rig rig(format);
  const auto infos = infos_for(format, TileInfo{});
  ScopedCapture capture(Level::Trace);
  // An empty map differs from no map: nullopt sends the whole frame, while a map without set tiles
  // sends nothing, whether the call is synchronous or queued.
  for (bool synchronous : {true, false}) {
    rig.compressor->compress_frame(make_frame(format, 10), dirty_map(format, {}), infos, sorvik_codec::Raster{},
                                   synchronous, RequiredCodecConfig::TileOnly);
  }
  rig.compressor.reset();  // the thread has had every chance to send
  EXPECT_TRUE(drain(rig.rx).empty());
  for (const auto& r : capture.records()) {
    if (r.target != kTarget) continue;
    // Destroying the compressor ends its thread, whose exit line is the one message allowed here.
    EXPECT_TRUE(r.message.starts_with("Inner compressor thread exiting due to closed rx channel")) << r.message;
  }
}

TEST(Compressor, QueuedFramesCarryTheirConfigurationAndUpdateFormatRebuildsTheFullMap) {
  Rig rig(frame::FrameFormat::bgra(640, 480, true));
  const auto small = frame::FrameFormat::bgra(100, 64, true);
  // The rig was built for 10 × 8 tiles. A frame sent without a map uses the stored full map, so it
  // has to shrink to 2 × 1 before the smaller frame is queued.
  rig.compressor->update_format(small);
  EXPECT_EQ(rig.compressor->all_tiles().tiles_wide, 2u);
  EXPECT_EQ(rig.compressor->all_tiles().tiles_high, 1u);
  rig.compressor->compress_frame(make_frame(small, 1), std::nullopt, infos_for(small, TileInfo{9, config::FusedQuality::Quad}),
                                 sorvik_codec::Raster{}, false, RequiredCodecConfig::TileOnly);
  // Destruction waits for the queued frame to be sent, which makes the non-blocking drain below
  // complete.
  rig.compressor.reset();
  const auto tiles = drain(rig.rx);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_FALSE(tiles[0].is_last);
  EXPECT_TRUE(tiles[1].is_last);
  for (const auto& t : tiles) {
    EXPECT_EQ(t.config, RequiredCodecConfig::TileOnly);
    EXPECT_EQ(t.header.scale, config::Scale{config::scale::Four{}});
  }
}

TEST(Compressor, AClosedAggregatorDropsEachTileWithAWarning) {
  const auto format = frame::FrameFormat::bgra(256, 64, true);
  Rig rig(format);
  // Assigning an empty receiver drops the one the channel had, so later sends find it
  // disconnected.
  rig.rx = {};
  ScopedCapture capture(Level::Warn);
  rig.compressor->compress_frame(make_frame(format, 1), std::nullopt, infos_for(format, TileInfo{}),
                                 sorvik_codec::Raster{}, true, RequiredCodecConfig::TileOnly);
  // 256 × 64 pixels make four tiles and so four warnings: the first failure does not stop the
  // rest, and the call still returns.
  EXPECT_EQ(capture.count("failed to send compressed tile through output channel: sending on a disconnected channel"), 4u);
}

// Edge tiles of a frame whose size is not a multiple of 64 see the frame's pixels and zeros beyond.
TEST(Compressor, EdgeTilesOfAnUnalignedFrameHoldOnlyTheFramesPixels) {
  const auto format = frame::FrameFormat::bgra(1940, 1090, false);
  // Rows are packed without padding. Reading past column 1940 would pick up the next row's pixels,
  // which are also 200, and the zero checks below would catch it.
  ASSERT_EQ(format.bytes_per_row, 1940u * 4);
  Rig rig(format);
  rig.compressor->compress_frame(make_frame(format, 200), std::nullopt, infos_for(format, TileInfo{}),
                                 sorvik_codec::Raster{}, true, RequiredCodecConfig::TileOnly);
  const auto tiles = drain(rig.rx);
  ASSERT_EQ(tiles.size(), 31u * 18u);
  // Reads the second byte of a pixel, green, from a decoded tile whose rows are 64 × 4 = 256
  // bytes.
  auto pixel = [](const Tile& t, std::size_t col, std::size_t row) { return t.pixels[row * 256 + col * 4 + 1]; };
  int edges = 0;
  for (const auto& sent : tiles) {
    const bool right = sent.header.x == 30;
    const bool bottom = sent.header.y == 17;
    if (!right && !bottom) continue;
    ++edges;
    const auto back = sent.tile.decompress(*shared_tables());
    ASSERT_TRUE(back.has_value());
    // 1940 = 30 × 64 + 20 columns, 1090 = 17 × 64 + 2 rows.
    const std::size_t inside_col = right ? 10 : 40;
    const std::size_t inside_row = bottom ? 0 : 40;
    // The frame holds 200 and the area beyond it 0; limits of 180 and 20 leave room for coding
    // loss near the sharp edge.
    EXPECT_GT(pixel(*back, inside_col, inside_row), 180) << int(sent.header.x) << "," << int(sent.header.y);
    if (right) {
      // Column 40 lies beyond the 20 columns the frame still covers in a right edge tile.
      EXPECT_LT(pixel(*back, 40, inside_row), 20) << int(sent.header.y);
    }
    if (bottom) {
      EXPECT_LT(pixel(*back, inside_col, 40), 20) << int(sent.header.x);
    }
  }
  // The corner tile belongs to both edges but is counted once: 48 in total.
  EXPECT_EQ(edges, 31 + 18 - 1);
}

// Single-tile frames are sent in call order, so the sampled ones are known exactly.
TEST(CompressorEstimation, EveryFortySecondTileIsOffered) {
  const auto format = frame::FrameFormat::bgra(640, 480, true);
  auto [etx, erx] = sorvik_utils::channel::bounded<Tile>(8);
  // The rig gets a copy of the estimation sender, and eight slots are ample for the two tiles
  // expected, so none is lost to a full queue.
  Rig rig(format, 1024, etx);
  // The counter outlives a compressor, so tiles sent by earlier tests would shift which ones are
  // sampled.
  compressor::tile_estimation_count().store(0);
  const auto pixels = make_frame(format, 50);
  for (std::uint32_t n = 1; n <= 100; ++n) {
    // One tile per frame with n as its frame id, so the id found in an offered tile is also its
    // place in the count.
    rig.compressor->compress_frame(pixels, dirty_map(format, {{1, 1}}), infos_for(format, TileInfo{n, config::FusedQuality::Low1x}),
                                   sorvik_codec::Raster{}, true, RequiredCodecConfig::TileOnly);
  }
  EXPECT_EQ(drain(rig.rx).size(), 100u);
  std::vector<std::uint32_t> offered;
  while (auto t = erx.try_recv()) {
    offered.push_back(t->header.generation_id);
    EXPECT_EQ(t->pixels.size(), sorvik_codec::tiles::tile::kTilePixelBytes);
    EXPECT_EQ(t->pixels[0], 50);  // uncompressed
  }
  // 100 tiles pass two multiples of 42; the next would be 126.
  EXPECT_EQ(offered, (std::vector<std::uint32_t>{42, 84}));
}

TEST(CompressorEstimation, AStalledEstimatorNeverHoldsATileBack) {
  const auto format = frame::FrameFormat::bgra(640, 640, true);
  auto [etx, erx] = sorvik_utils::channel::bounded<Tile>(1);
  // Occupies the single slot before the compressor starts, so later offers find the channel full.
  ASSERT_TRUE(etx.try_send(Tile{}).has_value());  // full and never read
  Rig rig(format, 1024, etx);
  compressor::tile_estimation_count().store(0);
  ScopedCapture capture(Level::Trace);
  // 10 × 10 tiles reach the 42nd and the 84th, so two offers are made and both fail. The
  // aggregator must still receive the full hundred.
  rig.compressor->compress_frame(make_frame(format, 50), std::nullopt, infos_for(format, TileInfo{}),
                                 sorvik_codec::Raster{}, true, RequiredCodecConfig::TileOnly);
  EXPECT_EQ(drain(rig.rx).size(), 100u);
  EXPECT_EQ(capture.count("sending tile to estimation thread"), 2u);
  EXPECT_EQ(capture.count("failed to send tile to estimation thread: sending on a full channel"), 2u);
}

// The thread holds frame 1 at its eof tile behind a full aggregator channel of one slot.
struct StalledRig {
  // Declared first because rig, infos and pixels are built from it, and members are initialised in
  // declaration order.
  frame::FrameFormat format = frame::FrameFormat::bgra(128, 64, true);  // two tiles a frame
  StalledRig() : rig(format, 1), infos(infos_for(format, TileInfo{1, config::FusedQuality::Quad})) {}
  // Hands over one frame asynchronously. It returns at once while the compressor's queue has room
  // and blocks when it does not, which the first test below relies on.
  void queue() {
    rig.compressor->compress_frame(pixels, std::nullopt, infos, sorvik_codec::Raster{}, false, RequiredCodecConfig::TileOnly);
  }
  // Waits until the thread has taken the first frame off the queue. Without this, that frame might
  // still fill a slot and an early call to queue could block the test itself.
  void wait_until_busy() {
    while (!rig.compressor->busy()) std::this_thread::yield();
  }
  Rig rig;
  compressor::SharedTileInfos infos;
  frame::SharedFrame pixels = make_frame(format, 5);
};

TEST(CompressorQueue, AThirdFrameWaitsWhileTwoAreQueuedBehindABusyThread) {
  StalledRig stalled;
  stalled.queue();
  stalled.wait_until_busy();
  stalled.queue();
  // One frame is now with the thread and two are waiting, which fills the queue.
  stalled.queue();
  std::latch calling(1);
  // This is the fourth frame overall and the third to wait, so the call blocks and needs its own
  // thread.
  auto third = std::async(std::launch::async, [&] {
    calling.count_down();
    stalled.queue();
  });
  // Starts the timeout once the other thread is about to call queue, so a slow thread start is not
  // mistaken for a blocked call.
  calling.wait();
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(stalled.rig.compressor->busy());

  // Taking frame 1's tiles lets the thread finish it and take frame 2, which frees a slot.
  std::vector<SentTile> got;
  while (got.size() < 2) got.push_back(as_tile(*stalled.rig.rx.recv()));
  // Returns once the freed slot has taken the last frame. Waiting here before frame 1 was read
  // would hang the test.
  third.get();
  while (got.size() < 8) got.push_back(as_tile(*stalled.rig.rx.recv()));
  // Four frames of two tiles each: a last tile at each odd index shows that frames are not
  // interleaved.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].is_last, i % 2 == 1) << i;
}

TEST(CompressorQueue, DroppingFinishesTheQueuedFramesThenEnds) {
  StalledRig stalled;
  stalled.queue();
  stalled.wait_until_busy();
  stalled.queue();
  stalled.queue();
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));  // past earlier compressors' exit lines
  ScopedCapture capture(Level::Warn);
  // Destruction waits for the background thread, which is itself stuck on the full channel until
  // the loop below reads, so it cannot run on this thread.
  auto dropped = std::async(std::launch::async, [&] { stalled.rig.compressor.reset(); });
  // Every sender goes with the compressor, so the channel ends after the last tile.
  std::size_t tiles = 0, eofs = 0;
  // Blocks for each tile and ends when the channel closes, so a sender left open would hang here
  // rather than pass unnoticed.
  while (auto item = stalled.rig.rx.recv()) {
    ++tiles;
    if (as_tile(std::move(*item)).is_last) ++eofs;
  }
  dropped.get();
  // Three frames of two tiles: the one being sent and both queued ones are finished, not
  // discarded.
  EXPECT_EQ(tiles, 6u);
  EXPECT_EQ(eofs, 3u);
  std::size_t exits = 0;
  for (const auto& r : capture.records()) exits += r.message.starts_with("Inner compressor thread exiting due to closed rx channel");
  // One thread served all three frames, so its exit is reported once.
  EXPECT_EQ(exits, 1u);
}

}  // namespace
