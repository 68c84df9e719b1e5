// VideoEncoder: the engine's handle on the H.264 path. It owns one thread, "H264 Video Encoder",
// and one compression session; the thread encodes the frames it is sent one at a time (submit,
// then wait for that frame's output), attaches each frame's tile bitmap and hands the result to
// the frame aggregator. Every frame id it is given yields exactly one aggregator item: the frame,
// or DroppedFrame when it could not be encoded, or H264NonRecoverableError, after which the
// thread ends.
//
// Each VideoEncoder owns its session, so two live encoders (an old and a new stream overlapping)
// never encode into each other's session. Dropping the handle closes the message channel and waits
// for the thread to finish the message in hand and end.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <variant>

#include "platform/videotoolbox/compression_session.h"
#include "sorvik_codec/frame/encoder_frame.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/h264/tile_bitmap.h"
#include "sorvik_codec/render_proxy/frame_aggregator.h"
#include "sorvik_codec/tiles/debug_tile_util.h"
#include "sorvik_codec/video_encoder/video_encoder_error.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/sync/rwlock.h"
#include "sorvik_utils/thread.h"

namespace sorvik_codec::video_encoder {

using SharedTileInfos = std::shared_ptr<sorvik_utils::sync::RwLocked<frame::frame_grid::TileInfoGrid>>;
// Bytes per second, chosen by the engine and only read here.
using ByteBudget = std::shared_ptr<const std::atomic<std::uint64_t>>;
using AggregatorSender = sorvik_utils::channel::Sender<render_proxy::frame_aggregator::FrameAggregatorData>;

namespace message {
struct UpdateFormat {
  frame::FrameFormat format;
};
struct EncodeFrame {
  frame::SharedFrame frame;
  SharedTileInfos tile_info;
  std::uint32_t frame_id = 0;
  render_proxy::RequiredCodecConfig required_codec_config = render_proxy::RequiredCodecConfig::H264Only;
};
struct ForceIFrame {};
}  // namespace message

using InnerVideoMessage = std::variant<message::UpdateFormat, message::EncodeFrame, message::ForceIFrame>;

// Messages that may wait for the thread before a sender blocks.
inline constexpr std::size_t kMessageCapacity = 2;

// One bit per grid cell in raster order: with the left-half overlay flag the left half of the
// columns, otherwise the tiles at a downscaled quality step (4 and above).
h264::TileBitmap tile_bitmap(const frame::frame_grid::TileInfoGrid& grid, tiles::debug_tile_util::DebugOverlayConfig overlay);

class VideoEncoder {
 public:
  // The session factory is shared with the thread, which makes a new session on each format change.
  static std::expected<VideoEncoder, VideoEncoderError> create(
      const frame::FrameFormat& format, std::shared_ptr<platform::videotoolbox::CompressionSessions> sessions,
      AggregatorSender aggregator, ByteBudget budget, tiles::debug_tile_util::DebugOverlayConfig overlay);

  // Each waits while two messages are queued; once the thread has ended each logs and returns.
  void encode_frame(frame::SharedFrame frame, SharedTileInfos tile_info, std::uint32_t frame_id,
                    render_proxy::RequiredCodecConfig required_codec_config) const;
  void force_iframe() const;
  void update_format(const frame::FrameFormat& format) const;

  // True once any encoder of the process was made.
  static bool low_latency_enabled();

 private:
  // Closing the channel is what ends the thread, so it goes before the join.
  struct Owned {
    sorvik_utils::channel::Sender<InnerVideoMessage> sender;
    sorvik_utils::thread::JoinHandle<void> thread;
    ~Owned();
  };
  explicit VideoEncoder(std::unique_ptr<Owned> owned) : owned_(std::move(owned)) {}
  void send(InnerVideoMessage message) const;

  std::unique_ptr<Owned> owned_;
};

}  // namespace sorvik_codec::video_encoder
