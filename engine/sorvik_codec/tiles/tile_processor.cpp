/*
 * Takes batches of compressed tiles, drops those that are malformed, out of bounds or stale, and
 * decodes the rest into the frame, on the calling thread or on a pool. The key-frame grid is the
 * state behind that choice: it holds the last accepted header per position and the newest accepted
 * frame id, and each accepted tile moves it on for the tiles after it. Tiles are validated one by
 * one in batch order, before decoding starts. In legacy mode the batch is then split after its
 * last eof tile, and the remainder goes back to the caller for process_deferred_tiles.
 */
#include "sorvik_codec/tiles/tile_processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <memory>
#include <utility>

#include "sorvik_codec/fatal.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::tiles::tile_processor {
namespace {

constexpr std::string_view kTileProcessorTarget = "sorvik_codec::tiles::tile_processor";

namespace log = sorvik_utils::log;
using DecodeGrid = frame::frame_grid::FrameGrid<DecodeTileInfo>;

DecodeGrid grid_for(const frame::FrameFormat& format) {
  return DecodeGrid::new_from_tile_dimensions(format.tiles_wide(), format.tiles_high());
}

std::string_view quality_name(config::QualityLevel level) {
  switch (level) {
    case config::QualityLevel::LowestDuplicate: return "LowestDuplicate";
    case config::QualityLevel::Lowest: return "Lowest";
    case config::QualityLevel::Low: return "Low";
    case config::QualityLevel::MediumLow: return "MediumLow";
    case config::QualityLevel::MediumHigh: return "MediumHigh";
    case config::QualityLevel::High: return "High";
    case config::QualityLevel::Highest: return "Highest";
  }
  // Reached only by a value outside the enumerators.
  return "Highest";
}

std::string scale_name(const config::Scale& scale) {
  // There is an overload per scale type and no catch-all, so a new alternative in the variant
  // fails to compile until it is named here.
  struct Visitor {
    std::string operator()(config::scale::One) const { return "One"; }
    std::string operator()(config::scale::Two) const { return "Two"; }
    std::string operator()(config::scale::Four) const { return "Four"; }
    std::string operator()(config::scale::Eight) const { return "Eight"; }
    std::string operator()(config::scale::NonBy2 s) const { return fmt::format("NonBy2({})", s.n); }
  };
  return std::visit(Visitor{}, scale);
}

// Keeps, of several tiles at one position, only the last in list order: they would otherwise be
// pasted in no fixed order, and perhaps at once by two tasks.
void keep_last_per_position(std::vector<ValidCompressedTile>& tiles) {
  // One bit for each pair of 8-bit coordinates, 8 KiB in all, kept off the stack.
  auto seen = std::make_unique<std::bitset<65536>>();
  std::vector<bool> keep(tiles.size(), false);
  for (std::size_t i = tiles.size(); i-- > 0;) {
    // Column in the high byte, row in the low one: (3, 5) maps to 3 × 256 + 5 = 773, and no two
    // positions share a number.
    const std::size_t position = (std::size_t{tiles[i].header.x} << 8) | tiles[i].header.y;
    if (seen->test(position)) continue;
    seen->set(position);
    keep[i] = true;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (keep[i]) {
      // Skips moving an element onto itself while nothing has been dropped yet.
      if (out != i) tiles[out] = std::move(tiles[i]);
      ++out;
    }
  }
  tiles.erase(tiles.begin() + static_cast<std::ptrdiff_t>(out), tiles.end());
}

}  // namespace

std::string_view debug_name(TileProcessorMode mode) {
  return mode == TileProcessorMode::SingleCodecLegacy ? "SingleCodecLegacy" : "MultiCodecSharedEOF";
}

// Only the last two kinds print ids; the others are created without them.
std::string TileProcessorError::display() const {
  switch (kind) {
    case Kind::TileOutsideKeyFrame:
      return "Tile is outside the bounds of our current key frame";
    case Kind::TileOlderThanKeyFrameTile:
      return "Tile frame is older than existing keyframe data with the same tile coordinates";
    case Kind::TileGenerationDeprecated:
      return "Tile frame generation id is deprecated because the key frame's processing frame id is newer";
    case Kind::TileOlderThanLastRendered:
      return fmt::format("Tile frame id {} is older than encoder's last rendered frame id {}", tile_id, compared_with);
    case Kind::TileOlderThanStartingFrame:
      return fmt::format("Tile frame id {} is older than encoder's frame format starting frame id {}", tile_id,
                         compared_with);
  }
  return {};
}

std::string debug_text(const tile::TileHeader& header) {
  return fmt::format(
      "TileHeader {{ x: {}, y: {}, qfactor: {}, scale: {}, chroma_subsampled: {}, generation_id: {}, eof: {} }}",
      header.x, header.y, quality_name(header.qfactor), scale_name(header.scale), header.chroma_subsampled,
      header.generation_id, header.eof);
}

TileProcessor::TileProcessor(const frame::FrameFormat& format, qtables::Qtable<qtables::JustInverse> qtable,
                             TileProcessorMode mode)
    : qtable_(std::move(qtable)), key_frame_(grid_for(format)), mode_(mode) {
  log::info(kTileProcessorTarget, "Decoder tile processor setup with {}x{} for {} tiles", key_frame_.tiles_wide,
            key_frame_.tiles_high, key_frame_.elements.size());
}

// The old grid's headers and frame id go with it, so later tiles are judged against the new grid
// alone, even if the size is unchanged.
void TileProcessor::update_key_frame(const frame::FrameFormat& format) {
  key_frame_ = grid_for(format);
  log::info(kTileProcessorTarget, "Decoder updated tile processor setup with {}x{} for {} tiles", key_frame_.tiles_wide,
            key_frame_.tiles_high, key_frame_.elements.size());
}

// Changes the grid only when every check passes, so a rejected tile leaves no trace. An id equal
// to the one it is compared with is accepted, since many tiles share a frame.
std::expected<void, TileProcessorError> TileProcessor::validate(const tile::TileHeader& header,
                                                                std::uint32_t last_rendered_frame_id,
                                                                std::uint32_t starting_frame_id) {
  using Kind = TileProcessorError::Kind;
  const std::uint32_t g = header.generation_id;
  if (header.x >= key_frame_.tiles_wide || header.y >= key_frame_.tiles_high) {
    return std::unexpected(TileProcessorError{Kind::TileOutsideKeyFrame});
  }
  // Row-major index, valid only after the bounds test above; in a grid 30 wide, (4, 2) is element
  // 4 + 2 × 30 = 64.
  DecodeTileInfo& cell = key_frame_.elements[header.x + std::size_t{header.y} * key_frame_.tiles_wide];
  if (g < cell.header.generation_id) return std::unexpected(TileProcessorError{Kind::TileOlderThanKeyFrameTile});
  // With frame id 10, a tile of frame 9 is refused here even if its own cell last saw frame 7. The
  // cell test comes first so that a tile stale at its own position gets the more specific error.
  if (g < key_frame_.frame_id) {
    log::error(kTileProcessorTarget, "Tile gen_id {} < keyframe processing id {} (ignoring), eof: {}", g, key_frame_.frame_id,
               header.eof);
    return std::unexpected(TileProcessorError{Kind::TileGenerationDeprecated});
  }
  if (g < last_rendered_frame_id) {
    return std::unexpected(TileProcessorError{Kind::TileOlderThanLastRendered, g, last_rendered_frame_id});
  }
  if (g < starting_frame_id) {
    return std::unexpected(TileProcessorError{Kind::TileOlderThanStartingFrame, g, starting_frame_id});
  }
  cell.header = header;
  // Never lowers the id, because smaller ones were refused above. Accepting frame 12 shuts out
  // tiles of frames 10 and 11 at all positions from then on.
  key_frame_.frame_id = g;
  return {};
}

std::optional<LegacyProcessorResult> TileProcessor::process(std::vector<compressed_tile::CompressedTile> batch,
                                                            Workers workers, std::span<std::uint8_t> frame,
                                                            const frame::FrameFormat& format,
                                                            std::uint32_t last_rendered_frame_id,
                                                            std::uint32_t starting_frame_id,
                                                            debug_tile_util::DebugOverlayConfig overlay) {
  std::vector<ValidCompressedTile> accepted;
  accepted.reserve(batch.size());
  for (auto& tile : batch) {
    const std::uint32_t before = key_frame_.frame_id;
    const auto header = tile.decompress_header();
    if (!header) {
      log::trace(kTileProcessorTarget, "Error processing tile of {} bytes, processing gen_id {}, {}", tile.bytes().size(), before,
                 header.error().to_string());
      // A bad tile costs only itself; the rest of the batch is still processed.
      continue;
    }
    if (auto valid = validate(*header, last_rendered_frame_id, starting_frame_id); !valid) {
      // Building the header text and error string is costly per tile, so it is done only when
      // trace output is on.
      if (log::enabled(log::Level::Trace)) {
        log::trace(kTileProcessorTarget, "Error processing tile header {}, processing gen_id {}, {}", debug_text(*header), before,
                   valid.error().display());
      }
      continue;
    }
    accepted.push_back(ValidCompressedTile{std::move(tile), *header});
  }
  // Destroys the rejected tiles and the emptied shells of the accepted ones before decoding
  // begins.
  batch.clear();

  // In this mode eof flags are not looked at: everything accepted is pasted and there is no
  // completion result to report.
  if (mode_ == TileProcessorMode::MultiCodecSharedEOF) {
    last_batch_tasks_ = decompress_and_paste_valid_tiles(std::move(accepted), workers, frame, format, overlay);
    return std::nullopt;
  }

  LegacyProcessorResult result;
  // Searches backwards, so with several eof tiles the last one decides. For tiles a, b(eof), c,
  // d(eof), e the first four are pasted and e is deferred.
  const auto last_eof = std::find_if(accepted.rbegin(), accepted.rend(), [](const auto& t) { return t.header.eof; });
  if (last_eof != accepted.rend()) {
    result.frame_complete = true;
    const auto split = last_eof.base();  // one past the eof tile
    // When the eof tile is the last one, `deferred_tiles` stays empty as an optional rather than
    // holding an empty list.
    if (split != accepted.end()) {
      // The tail must be moved out before the erase below destroys it. Splitting before duplicates
      // are removed also lets a finished frame keep its tile where a deferred one has the same
      // position.
      result.deferred_tiles.emplace(std::make_move_iterator(split), std::make_move_iterator(accepted.end()));
      accepted.erase(split, accepted.end());
    }
  }
  last_batch_tasks_ = decompress_and_paste_valid_tiles(std::move(accepted), workers, frame, format, overlay);
  return result;
}

// Runs on several pool threads at once: it only reads the processor, and each call writes a
// different tile area. If decoding fails, the frame keeps the pixels it had there.
void TileProcessor::paste_one(const ValidCompressedTile& tile, std::span<std::uint8_t> frame,
                              const frame::FrameFormat& format, debug_tile_util::DebugOverlayConfig overlay) const {
  auto decoded = tile.tile.decompress(qtable_);
  if (!decoded) {
    log::trace(kTileProcessorTarget, "Error decompressing tile {}, {}", debug_text(tile.header), tile::text(decoded.error()));
    return;
  }
  decoded->paste(frame, format, overlay);
}

std::size_t TileProcessor::decompress_and_paste_valid_tiles(std::vector<ValidCompressedTile> tiles, Workers workers,
                                                            std::span<std::uint8_t> frame,
                                                            const frame::FrameFormat& format,
                                                            debug_tile_util::DebugOverlayConfig overlay) const {
  // Must precede the split into tasks, which relies on no two tiles covering the same area.
  keep_last_per_position(tiles);
  const std::size_t n = tiles.size();
  if (n == 0) return 0;
  if (n <= kInlineTiles) {
    for (const auto& tile : tiles) paste_one(tile, frame, format, overlay);
    return 0;
  }
  // Rounded down, so there can be more tasks than threads: 100 tiles on 8 threads make chunks of
  // 12, thus eight full tasks and a ninth of 4. The inner maximum prevents a division by zero; the
  // outer one keeps the loop advancing when there are fewer tiles than threads.
  const std::size_t chunk = std::max<std::size_t>(n / std::max<std::size_t>(workers.threads, 1), 1);
  std::size_t tasks = 0;
  try {
    workers.pool.scoped([&](scoped_thread_pool::Scope& scope) {
      for (std::size_t begin = 0; begin < n; begin += chunk) {
        const std::size_t end = std::min(begin + chunk, n);
        // `tiles` and `format` are borrowed by reference, so they must outlive the tasks; `begin`
        // and `end` are copied because they change or vanish with each loop pass.
        scope.push_task([this, &tiles, frame, &format, overlay, begin, end] {
          for (std::size_t i = begin; i < end; ++i) paste_one(tiles[i], frame, format, overlay);
        });
        ++tasks;
      }
    });
  } catch (const scoped_thread_pool::ReceivingThreadGone& gone) {
    // The frame may be partly painted by then, and no caller could tell which tiles are missing,
    // so this is not returned as an error.
    fatal(kTileProcessorTarget, gone.what());
  }
  return tasks;
}

// Does not validate again: these tiles passed, and updated the grid, when `process` accepted them.
// The task count is only returned, and `last_batch_tasks_` keeps the value from the last `process`
// call.
std::size_t TileProcessor::process_deferred_tiles(std::optional<std::vector<ValidCompressedTile>> tiles,
                                                  Workers workers, std::span<std::uint8_t> frame,
                                                  const frame::FrameFormat& format,
                                                  debug_tile_util::DebugOverlayConfig overlay) const {
  if (!tiles) return 0;
  return decompress_and_paste_valid_tiles(std::move(*tiles), workers, frame, format, overlay);
}

}  // namespace sorvik_codec::tiles::tile_processor
