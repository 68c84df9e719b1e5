// Turns the tiles of a captured frame that the encoder wants to send into compressed tiles and
// hands them to the frame aggregator. Tiles are spread over the encoder's worker pool by raster
// index, one task per processor (the first on the calling thread); the workers only compress, and
// the tiles go to the aggregator in bucket order once the frame's lock is let go, the eof tile
// last. Frames are compressed on the
// caller's thread or queued (two at most) to the thread "Inner Tile Codec Compressor".
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/encoder/tile_estimator.h"
#include "sorvik_codec/encoder/tile_scheduler.h"
#include "sorvik_codec/frame/encoder_frame.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/load_style.h"
#include "sorvik_codec/render_proxy/frame_aggregator.h"
#include "sorvik_codec/render_proxy/render_proxy.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile_header.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_codec::encoder::compressor {

using AggregatorSender = sorvik_utils::channel::Sender<render_proxy::frame_aggregator::FrameAggregatorData>;
using EstimationSender = tile_scheduler::EstimationSender;
using SharedQtable = tile_estimator::SharedQtable;
using SharedTileInfos = tile_scheduler::SharedTileInfos;
using render_proxy::RequiredCodecConfig;

inline constexpr std::size_t kInnerQueueCapacity = 2;
// One sample in this many compressed tiles goes to the estimator.
inline constexpr std::size_t kEstimationInterval = 42;

// The header of a tile scheduled at `info`'s step and generation, eof clear.
tiles::tile::TileHeader header_for(std::uint32_t x, std::uint32_t y, const frame::frame_grid::TileInfo& info);

// Process-wide pacing of the estimator's samples; shared by every compressor.
std::atomic<std::size_t>& tile_estimation_count();

// One frame for the compressor thread.
struct InnerCompressorMsg {
  std::vector<tiles::tile::TileHeader> headers;  // in send order, the last with eof
  frame::FrameFormat format;
  SharedQtable tables;
  scoped_thread_pool::Pool pool;
  frame::SharedFrame frame;
  RequiredCodecConfig required_codec_config = RequiredCodecConfig::TileAndH264;
};

// Compresses and sends the tiles of one frame under the frame's read lock. An empty header list
// is a programming error that ends the process; a tile compression that throws on a worker makes
// this throw Poisoned.
void compress_frame_inner(const std::vector<tiles::tile::TileHeader>& headers, const frame::FrameFormat& format,
                          const SharedQtable& tables, const scoped_thread_pool::Pool& pool,
                          const frame::SharedFrame& frame, const AggregatorSender& aggregator,
                          const std::optional<EstimationSender>& estimation,
                          RequiredCodecConfig required_codec_config);

class Compressor {
 public:
  // Starts the compressor thread; a thread that cannot be started ends the process.
  Compressor(const frame::FrameFormat& format, SharedQtable tables, scoped_thread_pool::Pool pool,
             std::optional<EstimationSender> estimation, AggregatorSender aggregator);
  // Closes the queue, waits until the thread has compressed what was queued and ended, then
  // shuts the pool down.
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Without `dirty`, every tile of the format is sent. Synchronous: returns when every tile has
  // been sent; otherwise queues the frame, blocking while two frames wait already.
  void compress_frame(const frame::SharedFrame& frame, std::optional<frame::frame_grid::FrameDiff> dirty,
                      const SharedTileInfos& tile_infos, const LoadStyle& order, bool synchronous,
                      RequiredCodecConfig required_codec_config);

  void update_format(const frame::FrameFormat& format);

  bool busy() const { return busy_->load(); }
  // The flag itself, for the engine to read after handing the compressor a frame.
  const std::shared_ptr<std::atomic<bool>>& busy_flag() const { return busy_; }

  const frame::frame_grid::FrameDiff& all_tiles() const { return all_tiles_; }

 private:
  AggregatorSender aggregator_;
  sorvik_utils::channel::Sender<InnerCompressorMsg> inner_tx_;
  std::optional<EstimationSender> estimation_;
  frame::frame_grid::FrameDiff all_tiles_;
  frame::FrameFormat format_;
  SharedQtable tables_;
  scoped_thread_pool::Pool pool_;
  std::shared_ptr<std::atomic<bool>> busy_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

}  // namespace sorvik_codec::encoder::compressor
