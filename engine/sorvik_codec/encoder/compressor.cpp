/*
 * Picks the tiles of a frame to send, compresses them on a worker pool and passes the results to
 * the aggregator. Compressor::compress_frame builds the header list in load order and marks its
 * last entry eof, then runs compress_frame_inner directly or queues a message for the compressor
 * thread, which calls the same function. That function splits the tiles into buckets, one per
 * configured processor, compresses them under the frame's read lock and hands them over after
 * releasing it. Headers and format travel with the message, so a frame already queued keeps the
 * settings it was submitted with.
 */
#include "sorvik_codec/encoder/compressor.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "sorvik_codec/fatal.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_codec/primitives/qx_primitives.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::encoder::compressor {

namespace {

constexpr std::string_view kCompressorTarget = "sorvik_codec::encoder::compressor";
constexpr std::string_view kThreadName = "Inner Tile Codec Compressor";

using render_proxy::frame_aggregator::FrameAggregatorData;
using tiles::tile::Tile;
using tiles::tile::TileHeader;

// Every cell is set to 1, so walking this grid yields each tile of the format; it stands in for a
// missing dirty map.
frame::frame_grid::FrameDiff all_tiles_of(const frame::FrameFormat& format) {
  auto grid = frame::frame_grid::FrameDiff::new_from_tile_dimensions(format.tiles_wide(), format.tiles_high());
  std::fill(grid.elements.begin(), grid.elements.end(), std::uint8_t{1});
  return grid;
}

// Counts this tile towards the estimator's pacing; true for the one tile in 42 to sample.
bool take_estimation_turn() {
  auto& count = tile_estimation_count();
  std::size_t seen = count.load(std::memory_order_relaxed);
  std::size_t next = 0;
  do {
    next = seen + 1 < kEstimationInterval ? seen + 1 : 0;
  } while (!count.compare_exchange_weak(seen, next, std::memory_order_relaxed));
  return next == 0;
}

// Cuts the tile's 64×64 block of the frame into `tile`, whose pixel buffer is reused from tile to
// tile (a fresh one costs an allocation and a 16 KB clear each). What lies beyond the frame's right
// or bottom edge (or its buffer) is zero, so edge tiles of an unaligned frame read nothing past the
// pixels.
void cut_tile(const frame::Frame& frame, const frame::FrameFormat& format, const TileHeader& header, Tile& tile) {
  tile.header = header;
  const std::uint64_t left = std::uint64_t{header.x} * frame::kTileSide;
  const std::uint64_t top = std::uint64_t{header.y} * frame::kTileSide;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  const std::uint64_t bpp = format.bytes_per_pixel;
  // Past the frame's edge both counts stay 0. The test also keeps the subtractions below from
  // wrapping and the division by bytes_per_row from dividing by zero.
  if (left < format.width && top < format.height && format.bytes_per_row != 0) {
    // The tile is clipped to the frame: at width 100, tile column 1 starts at pixel 64 and keeps
    // 36 columns.
    columns = std::min(frame::kTileSide, format.width - left);
    // The row stride may hold fewer pixels than the width claims, so it clips too. The inner min
    // stops the unsigned subtraction at 0 when `left` lies beyond the stride.
    columns = std::min(columns, format.bytes_per_row / bpp - std::min(format.bytes_per_row / bpp, left));
    // Integer division counts complete rows, so a partly filled last row is left out.
    const std::uint64_t rows_in_buffer = frame.data.size() / format.bytes_per_row;
    rows = std::min({frame::kTileSide, format.height - top, rows_in_buffer - std::min(rows_in_buffer, top)});
  }
  const bool cut = columns != 0 && rows != 0 && bpp == frame::kBytesPerPixel;
  // A full 64×64 cut overwrites the whole buffer and needs no clearing. A smaller one must clear
  // first, or pixels of the tile that used this scratch buffer before would show in the uncovered
  // part.
  if (!cut || columns < frame::kTileSide || rows < frame::kTileSide) {
    std::fill(tile.pixels.begin(), tile.pixels.end(), std::uint8_t{0});
  }
  if (!cut) return;
  // Source and destination strides are both in bytes; the destination rows are packed 64 pixels
  // wide whatever the clipped size.
  QXCut(left, top, columns, rows, format.bytes_per_row, frame::kTileSide * bpp, frame.data.data(),
        tile.pixels.data());
}

// One tile's output, made on a worker and handed over once the frame's lock is let go.
struct Coded {
  FrameAggregatorData item;
  std::optional<Tile> sample;  // for the estimator
};

// `tile` is the calling bucket's scratch tile.
Coded compress_tile(const frame::Frame& frame, const frame::FrameFormat& format, const TileHeader& header,
                    const SharedQtable& tables, bool estimating, RequiredCodecConfig required_codec_config,
                    Tile& tile) {
  cut_tile(frame, format, header, tile);
  auto compressed = tile.compress_with_header(header, *tables);
  // Thrown on a worker, this surfaces from the scope in compress_frame_inner, before any tile of
  // the frame has been handed over.
  if (!compressed) throw std::logic_error(std::string(tiles::tile::text(compressed.error())));
  Coded coded{
      FrameAggregatorData{
          encoder_inner::outbound::Tile{std::move(*compressed), header.generation_id, header.eof},
          header.generation_id,
          header.eof,
          required_codec_config,
      },
      std::nullopt,
  };
  // Copied, not moved, because the bucket uses the scratch tile again for its next header. Without
  // an estimator the turn counter is left alone.
  if (estimating && take_estimation_turn()) coded.sample = tile;
  return coded;
}

// A tile the aggregator cannot take is dropped with a warning; the others still go.
void hand_over(Coded& coded, const AggregatorSender& aggregator, const std::optional<EstimationSender>& estimation) {
  if (coded.sample && estimation) {
    sorvik_utils::log::trace(kCompressorTarget, "sending tile to estimation thread");
    // The estimator gets its sample by try_send, so a refused sample is dropped and the compressed
    // tile still goes out.
    if (auto offered = estimation->try_send(std::move(*coded.sample)); !offered) {
      sorvik_utils::log::trace(kCompressorTarget, "failed to send tile to estimation thread: {}",
                               sorvik_utils::channel::to_string(offered.error()));
    }
  }
  sorvik_utils::log::trace(kCompressorTarget, "sending compressed tile");
  if (auto sent = aggregator.send(std::move(coded.item)); !sent) {
    sorvik_utils::log::warn(kCompressorTarget, "failed to send compressed tile through output channel: {}",
                            sorvik_utils::channel::to_string(sent.error()));
    return;
  }
  sorvik_utils::log::trace(kCompressorTarget, "tile sent");
}

void run_compressor_thread(sorvik_utils::channel::Receiver<InnerCompressorMsg> rx, AggregatorSender aggregator,
                           std::optional<EstimationSender> estimation, std::shared_ptr<std::atomic<bool>> busy) {
  while (true) {
    auto msg = rx.recv();
    if (!msg) {
      // Once an encoder's life, and a tablet can restart encoders a few times a second.
      static sorvik_utils::log::RateLimit exits;
      exits.warn(kCompressorTarget, "Inner compressor thread exiting due to closed rx channel");
      return;
    }
    // The flag covers the frame being compressed, not those waiting in the queue. Frames
    // compressed synchronously do not set it.
    busy->store(true);
    sorvik_utils::log::trace(kCompressorTarget, "compressor calling inner");
    try {
      compress_frame_inner(msg->headers, msg->format, msg->tables, msg->pool, msg->frame, aggregator, estimation,
                           msg->required_codec_config);
    } catch (...) {
      // Cleared before rethrowing, since otherwise the flag would stay set after the thread ended
      // and the encoder would go on treating the compressor as busy.
      busy->store(false);
      throw;
    }
    sorvik_utils::log::trace(kCompressorTarget, "compressor out of inner");
    busy->store(false);
  }
}

}  // namespace

// The header keeps each coordinate in eight bits, so x and y must be below 256.
tiles::tile::TileHeader header_for(std::uint32_t x, std::uint32_t y, const frame::frame_grid::TileInfo& info) {
  TileHeader header;
  header.x = static_cast<std::uint8_t>(x);
  header.y = static_cast<std::uint8_t>(y);
  header.generation_id = info.generation;
  header.eof = false;
  return header.with(tiles::config::settings(info.quality));
}

std::atomic<std::size_t>& tile_estimation_count() {
  static std::atomic<std::size_t> count{0};
  return count;
}

void compress_frame_inner(const std::vector<TileHeader>& headers, const frame::FrameFormat& format,
                          const SharedQtable& tables, const scoped_thread_pool::Pool& pool,
                          const frame::SharedFrame& frame, const AggregatorSender& aggregator,
                          const std::optional<EstimationSender>& estimation,
                          RequiredCodecConfig required_codec_config) {
  if (headers.empty()) fatal(kCompressorTarget, "Expected first tile");
  const std::size_t cpus = configured_num_cpus();
  const std::size_t tiles_per_row = format.tiles_wide();
  // The raster index modulo the processor count picks the bucket: with 20 tiles a row and 8
  // processors, tile (3, 1) has index 23 and goes to bucket 7. Neighbouring tiles thus land on
  // different workers.
  std::vector<std::vector<const TileHeader*>> buckets(cpus);
  // The last header is left out and compressed separately, so that the eof tile can be handed over
  // after all others.
  for (std::size_t i = 0; i + 1 < headers.size(); ++i) {
    const auto& header = headers[i];
    buckets[(tiles_per_row * header.y + header.x) % cpus].push_back(&header);
  }
  const bool estimating = estimation.has_value();

  // Each bucket is one task, the first run on this thread; the workers only compute. What they
  // make goes to the aggregator after the frame's lock is let go, so no worker waits on the
  // aggregator's queue and no lock is held while it drains.
  std::vector<std::vector<Coded>> coded(cpus);
  // Each bucket has its own scratch tile and its own result list, so the tasks need no lock
  // between them.
  std::vector<Tile> scratch(cpus);
  std::optional<Coded> last;
  {
    sorvik_utils::log::trace(kCompressorTarget, "acquiring frame_data RwLock");
    const auto pixels = frame->read();
    const frame::Frame& source = *pixels;
    auto run_bucket = [&](std::size_t b) {
      coded[b].reserve(buckets[b].size());
      for (const TileHeader* header : buckets[b]) {
        coded[b].push_back(
            compress_tile(source, format, *header, tables, estimating, required_codec_config, scratch[b]));
      }
    };
    // The tasks borrow this function's locals by reference, so they must have finished before zoom
    // returns. `b` is captured by value because the loop goes on changing it.
    scoped_thread_pool::Scope(pool).zoom([&](scoped_thread_pool::Scope& scope) {
      for (std::size_t b = 1; b < cpus; ++b) {
        if (!buckets[b].empty()) scope.push_task([&run_bucket, b] { run_bucket(b); });
      }
      run_bucket(0);
    });
    // Bucket 0 ran on this thread and is done, which frees its scratch tile for the eof tile.
    last = compress_tile(source, format, headers.back(), tables, estimating, required_codec_config, scratch[0]);
  }
  for (auto& bucket : coded) {
    for (Coded& c : bucket) hand_over(c, aggregator, estimation);
  }
  hand_over(*last, aggregator, estimation);
}

Compressor::Compressor(const frame::FrameFormat& format, SharedQtable tables, scoped_thread_pool::Pool pool,
                       std::optional<EstimationSender> estimation, AggregatorSender aggregator)
    : aggregator_(std::move(aggregator)),
      estimation_(std::move(estimation)),
      all_tiles_(all_tiles_of(format)),
      format_(format),
      tables_(std::move(tables)),
      pool_(std::move(pool)),
      busy_(std::make_shared<std::atomic<bool>>(false)) {
  // The thread receives its own copies of the senders and the busy flag and holds no pointer to
  // the Compressor.
  auto [tx, rx] = sorvik_utils::channel::bounded<InnerCompressorMsg>(kInnerQueueCapacity);
  inner_tx_ = std::move(tx);
  try {
    thread_ = sorvik_utils::thread::spawn_named(
        kThreadName, [rx = std::move(rx), aggregator = aggregator_, estimation = estimation_, busy = busy_]() mutable {
          run_compressor_thread(std::move(rx), std::move(aggregator), std::move(estimation), std::move(busy));
        });
  } catch (const std::system_error& e) {
    fatal(kCompressorTarget, std::string("failed to start the compressor thread: ") + e.what());
  }
}

Compressor::~Compressor() {
  // Closing the queue lets the thread finish the frames still in it before it ends; the pool
  // must outlive that work.
  inner_tx_ = {};
  if (thread_.joinable()) {
    if (auto ended = thread_.join(); !ended) {
      sorvik_utils::log::error(kCompressorTarget, "compressor thread ended by an exception");
    }
  }
  // An exception must not leave a destructor, so a pool failure is either logged or ends the
  // process.
  try {
    pool_.shutdown();
  } catch (const scoped_thread_pool::ReceivingThreadGone& e) {
    fatal(kCompressorTarget, e.what());
  } catch (const std::exception& e) {
    sorvik_utils::log::warn(kCompressorTarget, "pool shut down after a failed task: {}", e.what());
  }
}

void Compressor::compress_frame(const frame::SharedFrame& frame, std::optional<frame::frame_grid::FrameDiff> dirty,
                                const SharedTileInfos& tile_infos, const LoadStyle& order, bool synchronous,
                                RequiredCodecConfig required_codec_config) {
  const frame::frame_grid::FrameDiff& map = dirty ? *dirty : all_tiles_;
  std::vector<TileHeader> headers;
  auto walk = map.iter(order);
  while (auto item = walk.next()) {
    // Clean tiles get no header; the remaining ones keep the order of the walk, which becomes the
    // send order within a bucket.
    if (item->element == 0) continue;
    const auto x = static_cast<std::uint32_t>(item->x);
    const auto y = static_cast<std::uint32_t>(item->y);
    frame::frame_grid::TileInfo info;
    {
      const auto infos = tile_infos->read();
      const std::size_t index = x + static_cast<std::size_t>(y) * infos->tiles_wide;
      // Both tests are needed: in a grid 20 wide, x = 20 would otherwise read the first tile of
      // the next row. A tile outside the grid keeps the default info.
      if (x < infos->tiles_wide && index < infos->elements.size()) info = infos->elements[index];
    }
    headers.push_back(header_for(x, y, info));
  }
  // Nothing dirty means nothing to send, and compress_frame_inner ends the process on an empty
  // list.
  if (headers.empty()) return;
  headers.back().eof = true;

  if (synchronous) {
    compress_frame_inner(headers, format_, tables_, pool_, frame, aggregator_, estimation_, required_codec_config);
    return;
  }
  InnerCompressorMsg msg{std::move(headers), format_, tables_, pool_, frame, required_codec_config};
  if (auto sent = inner_tx_.send(std::move(msg)); !sent) {
    sorvik_utils::log::error(kCompressorTarget, "Inner compressor transmitter: {}", sorvik_utils::channel::to_string(sent.error()));
  }
}

// The two fields change together because the full map is derived from the format. They have no
// lock, so this must not run alongside compress_frame.
void Compressor::update_format(const frame::FrameFormat& format) {
  format_ = format;
  all_tiles_ = all_tiles_of(format);
}

}  // namespace sorvik_codec::encoder::compressor
