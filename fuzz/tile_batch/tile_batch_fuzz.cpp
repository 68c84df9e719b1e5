// Input: a first byte choosing the mode (bit 0) and the overlay flags (the rest), then tiles, each
// preceded by a 2-byte little-endian length, making one batch for a fresh 1920×1080 key frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/tiles/tile_processor.h"

using namespace sorvik_codec::tiles::tile_processor;
using sorvik_codec::frame::FrameFormat;
using sorvik_codec::qtables::JustInverse;
using sorvik_codec::qtables::Qtable;
using sorvik_codec::tiles::compressed_tile::CompressedTile;
using sorvik_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  static const scoped_thread_pool::Pool pool = scoped_thread_pool::Pool::with_thread_config(2, {});
  static const FrameFormat format = FrameFormat::bgra(1920, 1080, false);
  // Pool, format and frame are built once, which saves allocating a full frame per input. The
  // pixels are not cleared, so they carry over from one input to the next.
  static std::vector<std::uint8_t> frame(format.total_size());
  if (size == 0) return 0;

  const auto mode = (data[0] & 1) != 0 ? TileProcessorMode::SingleCodecLegacy : TileProcessorMode::MultiCodecSharedEOF;
  // Bit 0 is already spent on the mode, so the flags are shifted down: a first byte of 7 gives
  // legacy mode and overlay flags 3.
  const sorvik_codec::tiles::debug_tile_util::DebugOverlayConfig overlay{static_cast<std::uint8_t>(data[0] >> 1)};
  std::vector<CompressedTile> batch;
  std::size_t pos = 1;
  while (pos + 2 <= size) {
    const std::size_t len = data[pos] | static_cast<std::size_t>(data[pos + 1]) << 8;
    pos += 2;
    // A length beyond the end is cut to the bytes that remain, and a length of 0 adds an empty
    // tile. One leftover byte after the last tile is ignored, as it cannot hold a length.
    const std::size_t take = len < size - pos ? len : size - pos;
    batch.push_back(CompressedTile::copy_of({data + pos, take}));
    pos += take;
  }

  // A new processor per input starts from a new key frame, so no generation ids survive from
  // earlier batches.
  TileProcessor processor(format, Qtable<JustInverse>::builtin(), mode);
  const auto result = processor.process(std::move(batch), Workers{pool, 2}, frame, format, 0, 0, overlay);
  // The equality works both ways: legacy mode has to return a result even for damaged tiles, and
  // the shared mode has to return none.
  require(result.has_value() == (mode == TileProcessorMode::SingleCodecLegacy), "only legacy mode reports");
  const auto& key = processor.key_frame();
  for (const auto& cell : key.elements) {
    require(cell.header.generation_id <= key.frame_id, "no cell is newer than the processing id");
  }
  if (result && result->deferred_tiles) {
    require(result->frame_complete, "tiles are deferred only behind an end of frame");
    require(!result->deferred_tiles->empty(), "a deferred list is absent rather than empty");
    for (const auto& t : *result->deferred_tiles) require(!t.header.eof, "no deferred tile ends a frame");
  }
  return 0;
}
