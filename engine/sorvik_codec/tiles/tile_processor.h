// The tile stage of the receiving side: a key frame of the last tile header drawn at every tile
// position plus the generation id of the newest tile accepted, the validation of each received
// tile against it and the paste of the accepted tiles into the decoder's BGRA frame buffer, on
// the calling thread for small batches and on the worker pool for larger ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_codec/tiles/debug_tile_util.h"
#include "sorvik_codec/tiles/tile_header.h"

namespace sorvik_codec::tiles::tile_processor {

enum class TileProcessorMode : std::uint8_t {
  // Frame ends are signalled outside the tiles; nothing is reported about them.
  MultiCodecSharedEOF = 0,
  // The eof flag of an accepted tile ends the frame.
  SingleCodecLegacy = 1,
};
std::string_view debug_name(TileProcessorMode mode);

// The header of the last tile accepted at one position.
struct DecodeTileInfo {
  tile::TileHeader header{.qfactor = config::QualityLevel::Highest};
  friend bool operator==(const DecodeTileInfo&, const DecodeTileInfo&) = default;
};

struct ValidCompressedTile {
  compressed_tile::CompressedTile tile;
  tile::TileHeader header;
};

struct LegacyProcessorResult {
  // The accepted tiles after the batch's last accepted eof tile, absent when there are none.
  std::optional<std::vector<ValidCompressedTile>> deferred_tiles;
  bool frame_complete = false;
};

struct TileProcessorError {
  enum class Kind : std::uint8_t {
    TileOutsideKeyFrame = 0,
    TileOlderThanKeyFrameTile = 1,
    TileGenerationDeprecated = 2,
    TileOlderThanLastRendered = 3,
    TileOlderThanStartingFrame = 4,
  };
  Kind kind;
  // The tile's generation id and the id it was compared with; only the last two kinds carry them.
  std::uint32_t tile_id = 0;
  std::uint32_t compared_with = 0;

  std::string display() const;
  friend bool operator==(const TileProcessorError&, const TileProcessorError&) = default;
};

// "TileHeader { x: 1, y: 2, qfactor: Highest, scale: One, chroma_subsampled: false, generation_id: 9, eof: false }"
std::string debug_text(const tile::TileHeader& header);

// The pool a batch is pasted on, with its thread count.
struct Workers {
  const scoped_thread_pool::Pool& pool;
  std::size_t threads;
};

class TileProcessor {
 public:
  // Batches up to this many tiles are pasted on the calling thread.
  static constexpr std::size_t kInlineTiles = 8;

  TileProcessor(const frame::FrameFormat& format, qtables::Qtable<qtables::JustInverse> qtable, TileProcessorMode mode);

  // A fresh key frame for the format; tables and mode stay.
  void update_key_frame(const frame::FrameFormat& format);

  // Validates every tile in batch order and pastes the accepted ones (in legacy mode those up to
  // the last accepted eof tile). Returns a result only in legacy mode.
  std::optional<LegacyProcessorResult> process(std::vector<compressed_tile::CompressedTile> batch, Workers workers,
                                               std::span<std::uint8_t> frame, const frame::FrameFormat& format,
                                               std::uint32_t last_rendered_frame_id, std::uint32_t starting_frame_id,
                                               debug_tile_util::DebugOverlayConfig overlay);

  // Checks one header against the key frame and the two ids; on acceptance stores the header and
  // moves the processing frame id up to the tile's.
  std::expected<void, TileProcessorError> validate(const tile::TileHeader& header, std::uint32_t last_rendered_frame_id,
                                                   std::uint32_t starting_frame_id);

  // Of several tiles at one position only the last is pasted. Returns the number of pool tasks
  // used, 0 when the tiles were pasted on the calling thread.
  std::size_t decompress_and_paste_valid_tiles(std::vector<ValidCompressedTile> tiles, Workers workers,
                                               std::span<std::uint8_t> frame, const frame::FrameFormat& format,
                                               debug_tile_util::DebugOverlayConfig overlay) const;
  std::size_t process_deferred_tiles(std::optional<std::vector<ValidCompressedTile>> tiles, Workers workers,
                                     std::span<std::uint8_t> frame, const frame::FrameFormat& format,
                                     debug_tile_util::DebugOverlayConfig overlay) const;

  const frame::frame_grid::FrameGrid<DecodeTileInfo>& key_frame() const { return key_frame_; }
  TileProcessorMode mode() const { return mode_; }
  // Pool tasks the last `process` pasted on.
  std::size_t last_batch_tasks() const { return last_batch_tasks_; }

 private:
  void paste_one(const ValidCompressedTile& tile, std::span<std::uint8_t> frame, const frame::FrameFormat& format,
                 debug_tile_util::DebugOverlayConfig overlay) const;

  qtables::Qtable<qtables::JustInverse> qtable_;
  frame::frame_grid::FrameGrid<DecodeTileInfo> key_frame_;
  TileProcessorMode mode_;
  std::size_t last_batch_tasks_ = 0;
};

}  // namespace sorvik_codec::tiles::tile_processor
