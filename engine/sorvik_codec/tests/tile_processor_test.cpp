/*
 * Drives the decoder's tile processor from compressed batches to pixels in a frame buffer. A
 * tile's header is first validated against the key frame, which holds the newest header per grid
 * cell and one processing id; accepted tiles are then decoded and pasted, on the calling thread
 * for small batches or in slices over a pool. Order matters throughout, since an accepted tile
 * raises the processing id for those after it and the last tile for a position must win. The
 * helpers build batches from one coded body and compare frame regions with a direct decode of that
 * body. Legacy mode additionally reports frame completion and hands back tiles after the last eof,
 * while shared-eof mode returns no result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tests/qtables_support.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_codec/tiles/tile_processor.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::tiles::tile_processor {
namespace {

using compressed_tile::CompressedTile;
using frame::FrameFormat;
using scoped_thread_pool::Pool;
using Bytes = std::vector<std::uint8_t>;
using Kind = TileProcessorError::Kind;
namespace log = sorvik_utils::log;

using test::inverse_tables;

// A real compressed tile of one colour; its position, frame id and eof live in the header bytes
// only, so they are rewritten per use.
Bytes coded(std::uint8_t shade) {
  tile::Tile t;
  for (std::size_t i = 0; i < t.pixels.size(); i += 4) {
    t.pixels[i] = shade;
    // The channels are derived differently from the shade, so two shades give visibly different
    // tiles and a channel mix-up would not go unnoticed.
    t.pixels[i + 1] = static_cast<std::uint8_t>(255 - shade);
    t.pixels[i + 2] = static_cast<std::uint8_t>(shade / 2);
    t.pixels[i + 3] = 255;
  }
  t.header.qfactor = config::QualityLevel::Highest;
  auto c = t.compress(test::tables());
  EXPECT_TRUE(c.has_value());
  const auto b = c->bytes();
  return Bytes(b.begin(), b.end());
}

// The body is copied and only its header bytes change, so one compression can serve a whole batch.
// It must hold at least the eight header bytes, as they are written without a length check.
CompressedTile at(const Bytes& body, std::uint8_t x, std::uint8_t y, std::uint32_t gen, bool eof = false) {
  Bytes bytes = body;
  // Sets or clears bit 7, the eof flag, and keeps the scale and chroma bits that the body was
  // coded with.
  bytes[0] = static_cast<std::uint8_t>(eof ? (bytes[0] | 0x80) : (bytes[0] & 0x7F));
  bytes[1] = x;
  bytes[2] = y;
  // Writes the generation low byte first, as the header format has it: 10 becomes 0A 00 00 00 in
  // bytes 4 to 7.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(gen >> (8 * i));
  return CompressedTile(std::move(bytes));
}

tile::TileHeader header(std::uint8_t x, std::uint8_t y, std::uint32_t gen) {
  tile::TileHeader h;
  h.x = x;
  h.y = y;
  h.generation_id = gen;
  return h;
}

// The pixels of tile (x, y) of a frame.
Bytes region(const Bytes& frame, const FrameFormat& format, std::uint32_t x, std::uint32_t y) {
  Bytes out;
  // Rows stop at the frame's height, so a tile in the bottom row of a 1080-line frame gives 1080 -
  // 1024 = 56 rows. Columns are not clipped: 64 pixels of four bytes are taken per row, so the
  // tile must lie wholly within the frame's width.
  for (std::uint64_t row = y * 64; row < std::min<std::uint64_t>(y * 64 + 64, format.height); ++row) {
    const auto start = frame.begin() + static_cast<std::ptrdiff_t>(row * format.bytes_per_row + x * 256);
    out.insert(out.end(), start, start + 256);
  }
  return out;
}

// Compression may alter pixels, so expected regions come from decoding the same body rather than
// from the colour put in.
Bytes decoded_region(const Bytes& body) {
  const auto t = CompressedTile(body).decompress(inverse_tables());
  EXPECT_TRUE(t.has_value());
  return t->pixels;
}

// Joins a processor with the pool and the 1920x1080 frame it pastes into. The frame starts as
// zeros, so a region of zeros means that nothing was pasted there.
struct Fixture {
  explicit Fixture(TileProcessorMode mode, std::size_t threads = 4)
      : pool(Pool::with_thread_config(threads, {})),
        workers{pool, threads},
        format(FrameFormat::bgra(1920, 1080, false)),
        frame(format.total_size()),
        processor(format, inverse_tables(), mode) {}
  // This body runs before the members are destroyed, so the pool is shut down while the frame and
  // the processor still exist.
  ~Fixture() { pool.shutdown(); }

  // With both ids left at 0 no generation is too old for the caller's limits, so refusals in these
  // tests come from the key frame or from an unreadable header.
  std::optional<LegacyProcessorResult> process(std::vector<CompressedTile> batch, std::uint32_t last_rendered = 0,
                                               std::uint32_t starting = 0) {
    return processor.process(std::move(batch), workers, frame, format, last_rendered, starting, {});
  }

  // Members are initialised in the order declared here: workers needs pool, while frame and
  // processor need format. Reordering them would use a member before it is built.
  Pool pool;
  Workers workers;
  FrameFormat format;
  Bytes frame;
  TileProcessor processor;
};

TEST(TileProcessor, KeyFrameFollowsTheFormat) {
  log::ScopedCapture capture(log::Level::Info);
  TileProcessor processor(FrameFormat::bgra(1920, 1080, false), inverse_tables(), TileProcessorMode::MultiCodecSharedEOF);
  // The grid rounds up: 1920 / 64 is 30, and 1080 / 64 is 16.875 and so 17 rows, which makes 510
  // tiles.
  EXPECT_EQ(capture.count("Decoder tile processor setup with 30x17 for 510 tiles"), 1u);
  EXPECT_EQ(processor.key_frame().elements.size(), 510u);
  EXPECT_EQ(processor.key_frame().elements[0].header.qfactor, config::QualityLevel::Highest);

  // Raises the processing id to 50. Unless the update below resets it, the tile of generation 7
  // would be refused as deprecated.
  ASSERT_TRUE(processor.validate(header(3, 3, 50), 0, 0).has_value());
  // One pixel beyond 64 adds a second column, so x = 1 is valid and x = 2 is outside.
  processor.update_key_frame(FrameFormat::bgra(65, 64, false));
  EXPECT_EQ(capture.count("Decoder updated tile processor setup with 2x1 for 2 tiles"), 1u);
  EXPECT_EQ(processor.key_frame().frame_id, 0u);
  // A fresh key frame takes any generation at least the caller's ids again.
  EXPECT_TRUE(processor.validate(header(1, 0, 7), 7, 7).has_value());
  EXPECT_EQ(processor.validate(header(2, 0, 7), 0, 0).error().kind, Kind::TileOutsideKeyFrame);
}

TEST(TileProcessor, Refusals) {
  struct Case {
    const char* name;
    std::vector<tile::TileHeader> before;  // accepted first
    tile::TileHeader tile;
    std::uint32_t last_rendered, starting;
    std::optional<TileProcessorError> expect;
  };
  // The order of the checks shows where two would fail: generation 9 at (2, 2) is below both its
  // cell and the processing id of 10, and the cell's error is the one given. Comparisons are
  // strict, so equal ids pass. They are also plain unsigned ones: 5 after 0xFFFFFFF0 is old, not a
  // wrapped newer id.
  const Case cases[] = {
      {"x at the grid width", {}, header(30, 0, 5), 0, 0, TileProcessorError{Kind::TileOutsideKeyFrame}},
      {"y at the grid height", {}, header(0, 17, 5), 0, 0, TileProcessorError{Kind::TileOutsideKeyFrame}},
      {"older than its cell", {header(2, 2, 10)}, header(2, 2, 9), 0, 0,
       TileProcessorError{Kind::TileOlderThanKeyFrameTile}},
      {"older than the processing id", {header(2, 2, 10)}, header(5, 5, 9), 0, 0,
       TileProcessorError{Kind::TileGenerationDeprecated}},
      {"older than last rendered", {}, header(1, 1, 9), 10, 0, TileProcessorError{Kind::TileOlderThanLastRendered, 9, 10}},
      {"older than the starting id", {}, header(1, 1, 9), 0, 11,
       TileProcessorError{Kind::TileOlderThanStartingFrame, 9, 11}},
      {"unsigned, no wrap", {header(1, 1, 0xFFFFFFF0)}, header(4, 4, 5), 0, 0,
       TileProcessorError{Kind::TileGenerationDeprecated}},
      {"all ids equal", {header(2, 2, 10)}, header(2, 2, 10), 10, 10, std::nullopt},
      {"newer", {header(2, 2, 10)}, header(2, 2, 11), 3, 4, std::nullopt},
  };
  for (const auto& c : cases) {
    TileProcessor processor(FrameFormat::bgra(1920, 1080, false), inverse_tables(),
                            TileProcessorMode::MultiCodecSharedEOF);
    for (const auto& h : c.before) ASSERT_TRUE(processor.validate(h, 0, 0).has_value()) << c.name;
    // A copy, taken so that a refusal can be shown to leave both the cells and the processing id
    // as they were.
    const auto before = processor.key_frame();
    const auto got = processor.validate(c.tile, c.last_rendered, c.starting);
    if (c.expect) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.expect) << c.name;
      EXPECT_EQ(processor.key_frame().elements, before.elements) << c.name;
      EXPECT_EQ(processor.key_frame().frame_id, before.frame_id) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(processor.key_frame().frame_id, c.tile.generation_id) << c.name;
      // Cells lie in raster order, 30 to a row, so tile (2, 2) is element 62.
      EXPECT_EQ(processor.key_frame().elements[c.tile.x + 30u * c.tile.y].header, c.tile) << c.name;
    }
  }
}

TEST(TileProcessor, RefusalTexts) {
  EXPECT_EQ(TileProcessorError{Kind::TileOutsideKeyFrame}.display(), "Tile is outside the bounds of our current key frame");
  EXPECT_EQ(TileProcessorError{Kind::TileOlderThanKeyFrameTile}.display(),
            "Tile frame is older than existing keyframe data with the same tile coordinates");
  EXPECT_EQ(TileProcessorError{Kind::TileGenerationDeprecated}.display(),
            "Tile frame generation id is deprecated because the key frame's processing frame id is newer");
  EXPECT_EQ((TileProcessorError{Kind::TileOlderThanLastRendered, 9, 10}.display()),
            "Tile frame id 9 is older than encoder's last rendered frame id 10");
  EXPECT_EQ((TileProcessorError{Kind::TileOlderThanStartingFrame, 9, 11}.display()),
            "Tile frame id 9 is older than encoder's frame format starting frame id 11");
}

TEST(TileProcessor, RefusedTilesAreLoggedAndSkipped) {
  Fixture f(TileProcessorMode::MultiCodecSharedEOF);
  const Bytes body = coded(40);
  log::ScopedCapture capture;
  // Headers are taken in batch order: the first tile sets the processing id to 10, so the second,
  // at 9, is refused. The third is too short for a header, and the fourth must still be pasted, as
  // one bad tile does not end the batch.
  f.process({at(body, 0, 0, 10), at(body, 1, 0, 9), CompressedTile(Bytes{1, 2, 3}), at(body, 2, 0, 10)});
  EXPECT_EQ(capture.count("Tile gen_id 9 < keyframe processing id 10 (ignoring), eof: false"), 1u);
  EXPECT_EQ(capture.count("Error processing tile header TileHeader { x: 1, y: 0, qfactor: Highest, scale: One, "
                          "chroma_subsampled: false, generation_id: 9, eof: false }, processing gen_id 10, Tile frame "
                          "generation id is deprecated because the key frame's processing frame id is newer"),
            1u);
  // Without a readable header there are no coordinates to report, so this line names the tile by
  // its byte count instead.
  EXPECT_EQ(capture.count("Error processing tile of 3 bytes, processing gen_id 10, buffer is not big enough to hold "
                          "complete compressed TileHeader"),
            1u);
  const Bytes expected = decoded_region(body);
  EXPECT_EQ(region(f.frame, f.format, 0, 0), expected);
  EXPECT_EQ(region(f.frame, f.format, 1, 0), Bytes(expected.size(), 0));
  EXPECT_EQ(region(f.frame, f.format, 2, 0), expected);
}

TEST(TileProcessor, UndecodableTileIsNotPasted) {
  Fixture f(TileProcessorMode::MultiCodecSharedEOF);
  Bytes broken = coded(40);
  // Twelve bytes keep the header whole but leave four of the coded data. The tile therefore gets
  // past validation and fails only in decoding, which must leave its region untouched.
  broken.resize(12);
  f.process({at(broken, 0, 0, 1)});
  EXPECT_EQ(region(f.frame, f.format, 0, 0), Bytes(64 * 256, 0));
}

TEST(TileProcessor, LegacyBatchSplitsAtTheLastEof) {
  Fixture f(TileProcessorMode::SingleCodecLegacy);
  const Bytes body = coded(90);
  const Bytes expected = decoded_region(body);
  const Bytes blank(expected.size(), 0);

  // The split follows the eof at x = 3, not the earlier one at x = 1, so four tiles are pasted and
  // only x = 4 is held back.
  auto result = f.process({at(body, 0, 0, 1), at(body, 1, 0, 1, true), at(body, 2, 0, 2), at(body, 3, 0, 2, true),
                           at(body, 4, 0, 3)});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->frame_complete);
  ASSERT_TRUE(result->deferred_tiles.has_value());
  ASSERT_EQ(result->deferred_tiles->size(), 1u);
  EXPECT_EQ(result->deferred_tiles->front().header.x, 4);
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(region(f.frame, f.format, x, 0), expected) << x;
  EXPECT_EQ(region(f.frame, f.format, 4, 0), blank);
  // The caller owns the deferred tiles and has to hand them back; until then their region stays
  // blank.
  f.processor.process_deferred_tiles(std::move(result->deferred_tiles), f.workers, f.frame, f.format, {});
  EXPECT_EQ(region(f.frame, f.format, 4, 0), expected);

  struct Case {
    const char* name;
    std::vector<CompressedTile> batch;
    bool complete;
  };
  // The cases share one processor, so their order counts: generations climb from 5 to 7 to stay
  // acceptable after the 3 used above. In the last case the eof tile has generation 1 and is
  // refused, so its flag must not complete the frame.
  std::vector<Case> cases;
  cases.push_back({"no eof", {at(body, 0, 1, 5), at(body, 1, 1, 5)}, false});
  cases.push_back({"eof last", {at(body, 0, 1, 6), at(body, 1, 1, 6, true)}, true});
  cases.push_back({"empty", {}, false});
  cases.push_back({"eof only on a refused tile", {at(body, 0, 1, 7), at(body, 1, 1, 1, true)}, false});
  for (auto& c : cases) {
    const auto r = f.process(std::move(c.batch));
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->frame_complete, c.complete) << c.name;
    EXPECT_FALSE(r->deferred_tiles.has_value()) << c.name;
  }
}

TEST(TileProcessor, SharedEofModeReportsNothing) {
  Fixture f(TileProcessorMode::MultiCodecSharedEOF);
  const Bytes body = coded(90);
  // The eof on the first tile neither splits the batch nor produces a result; the tile after it is
  // pasted in the same call.
  EXPECT_FALSE(f.process({at(body, 0, 0, 1, true), at(body, 1, 0, 1)}).has_value());
  EXPECT_EQ(region(f.frame, f.format, 1, 0), decoded_region(body));
}

// Fills the 30-wide grid in raster order, so no position repeats up to 510 tiles and none is
// dropped as a duplicate.
std::vector<CompressedTile> distinct(const Bytes& body, std::size_t n, std::uint32_t gen) {
  std::vector<CompressedTile> batch;
  for (std::size_t i = 0; i < n; ++i) batch.push_back(at(body, static_cast<std::uint8_t>(i % 30), static_cast<std::uint8_t>(i / 30), gen));
  return batch;
}

TEST(TileProcessor, LargeBatchesAreSlicedOverThePool) {
  struct Case {
    std::size_t tiles, threads, tasks;
  };
  // Up to 8 tiles run on the calling thread, counted as 0 tasks. Beyond that a slice holds tiles /
  // threads, rounded down but at least 1: 9 on 4 gives slices of 2 and so 5 tasks, 9 on 16 gives 9
  // slices of one, and 510 on 3 gives 3 of 170.
  const Case cases[] = {{8, 4, 0}, {9, 4, 5}, {9, 16, 9}, {40, 4, 4}, {510, 3, 3}};
  const Bytes body = coded(200);
  const Bytes expected = decoded_region(body);
  for (const auto& c : cases) {
    Fixture f(TileProcessorMode::MultiCodecSharedEOF, c.threads);
    f.process(distinct(body, c.tiles, 1));
    EXPECT_EQ(f.processor.last_batch_tasks(), c.tasks) << c.tiles << " on " << c.threads;
    for (std::size_t i = 0; i < c.tiles; ++i) {
      ASSERT_EQ(region(f.frame, f.format, static_cast<std::uint32_t>(i % 30), static_cast<std::uint32_t>(i / 30)),
                i / 30 == 16 ? Bytes(expected.begin(), expected.begin() + 56 * 256) : expected)
          << c.tiles << " tile " << i;
    }
  }
}

TEST(TileProcessor, OnlyTheLastTileOfOnePositionIsPasted) {
  Fixture f(TileProcessorMode::MultiCodecSharedEOF, 4);
  const Bytes first = coded(10);
  const Bytes last = coded(240);
  // 20 tiles on 4 workers: slices of 5. The earlier tile at (0, 0) ends the first slice and the
  // later one starts the last, so pasted as they come the earlier would land last.
  std::vector<CompressedTile> batch;
  // Both tiles at (0, 0) carry generation 3 and so both pass validation; batch position alone
  // decides which one stays. The others sit at x = i + 1 and do not collide.
  for (std::uint8_t i = 0; i < 20; ++i) {
    if (i == 4) {
      batch.push_back(at(first, 0, 0, 3));
    } else if (i == 15) {
      batch.push_back(at(last, 0, 0, 3));
    } else {
      batch.push_back(at(first, static_cast<std::uint8_t>(i + 1), 0, 3));
    }
  }
  f.process(std::move(batch));
  EXPECT_EQ(region(f.frame, f.format, 0, 0), decoded_region(last));
  EXPECT_EQ(region(f.frame, f.format, 1, 0), decoded_region(first));

  // Nine tiles of which two share a position leave eight to paste, on the calling thread.
  std::vector<CompressedTile> nine;
  nine.push_back(at(last, 3, 3, 4));
  for (std::uint8_t i = 0; i < 7; ++i) nine.push_back(at(first, i, 4, 4));
  nine.push_back(at(first, 3, 3, 4));
  f.process(std::move(nine));
  // The limit of 8 is applied after duplicates are dropped. Nine tiles counted before that would
  // have been split into 5 tasks.
  EXPECT_EQ(f.processor.last_batch_tasks(), 0u);
  // The shades are swapped compared with the first half, so the result follows the later place in
  // the batch and not a particular colour.
  EXPECT_EQ(region(f.frame, f.format, 3, 3), decoded_region(first));
}

}  // namespace
}  // namespace sorvik_codec::tiles::tile_processor
