// The receiving side's engine: compressed tiles and the segments of H.264 frames in, one BGRA
// frame buffer out, with a frame-ready callback when a picture may be shown. Tiles go through the
// tile processor; H.264 frames are reassembled, decoded and only the tiles their bitmap names are
// pasted into the buffer.
//
// Threading: not locked; one thread at a time calls a decoder. The callback runs on that thread,
// in mid-operation: it may read the picture (`copy_to_target`) and do nothing else with the decoder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/videotoolbox/decompression_session.h"
#include "scoped_thread_pool/pool.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/h264/h264_frame_bytes.h"
#include "sorvik_codec/h264/h264_segment_processor.h"
#include "sorvik_codec/h264/tile_bitmap.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/render_proxy/fps.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_codec/tiles/debug_tile_util.h"
#include "sorvik_codec/tiles/tile_processor.h"
#include "sorvik_codec/video_decoder/apple.h"

namespace sorvik_codec::decoder {

// One tile position of a frame, in tiles.
struct TilePosition {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const TilePosition&, const TilePosition&) = default;
};

// The tiles a bitmap names on a picture of `picture`'s size, in bit order; bits at or beyond the
// picture's grid are ignored, as is everything of a picture without a grid.
std::vector<TilePosition> tiles_named_by(const h264::TileBitmap& bitmap, const frame::FrameFormat& picture);

// The per-worker lists of a paste on `workers` workers: tile (x, y) goes to list
// (tiles across `frame` × y + x) mod workers, keeping the given order within each list.
std::vector<std::vector<TilePosition>> paste_lists(const std::vector<TilePosition>& tiles,
                                                   const frame::FrameFormat& frame, std::size_t workers);

struct DecoderSettings {
  // How long one H.264 frame may take to come back from the hardware decoder.
  std::chrono::nanoseconds decode_timeout = std::chrono::seconds(5);
};

class Decoder {
 public:
  // Called with the decoder and the user data given with it.
  using Callback = std::function<void(Decoder&, void* user_data)>;
  using SegmentResult = std::expected<void, h264::H264EncodedFrameSegmentProcessorError>;

  static constexpr std::string_view kPoolPrefix = "sorvik decoder decompression";
  // Pastes of up to this many tiles stay on the calling thread.
  static constexpr std::size_t kInlineTiles = 8;

  // `sessions` makes the H.264 decoder's sessions and must outlive the decoder.
  Decoder(const frame::FrameFormat& format, qtables::Qtable<qtables::JustInverse> qtable,
          std::optional<tiles::debug_tile_util::DebugOverlayConfig> overlay, bool multi_codec,
          platform::videotoolbox::DecompressionSessions& sessions, DecoderSettings settings = {});
  // Joins the pool before anything else goes.
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Replaces the pool by one of `threads` workers (at least 1) once the old one has finished.
  void set_num_threads(std::size_t threads);

  void update_frame_format(const frame::FrameFormat& format, std::uint32_t starting_frame_id,
                           tiles::debug_tile_util::DebugOverlayConfig overlay);

  void push_tiles(std::vector<tiles::compressed_tile::CompressedTile> tiles);
  void process_legacy_result(tiles::tile_processor::LegacyProcessorResult result);

  // Only a decode error of the H.264 decoder is reported; everything else stale or broken is
  // logged or dropped.
  SegmentResult process_h264_segment(h264::H264EncodedFrameBytesSegment segment);

  // Row by row, as many rows and bytes per row as both buffers hold; no pixel conversion.
  void copy_to_target(std::span<std::uint8_t> target, const frame::FrameFormat& target_format) const;

  void set_callback(Callback callback, void* user_data);
  void reset_callback();

  const frame::FrameFormat& frame_format() const { return frame_format_; }
  std::span<const std::uint8_t> image_buffer() const { return image_buffer_; }
  std::uint32_t last_rendered_frame_id() const { return last_rendered_frame_id_; }
  std::uint32_t starting_frame_id() const { return starting_frame_id_; }
  std::size_t num_threads() const { return num_threads_; }
  tiles::debug_tile_util::DebugOverlayConfig debug_overlay_config() const { return debug_overlay_config_; }
  tiles::tile_processor::TileProcessorMode mode() const { return tile_processor_.mode(); }
  const tiles::tile_processor::TileProcessor& tile_processor() const { return tile_processor_; }
  bool has_h264_decoder() const { return h264_decoder_.has_value(); }
  const h264::InnerState& segment_state() const { return segment_state_; }
  std::uint64_t rendered_frames() const { return fps_.counter(); }
  // Pool tasks the last H.264 paste ran on, 0 when it stayed on the calling thread.
  std::size_t last_paste_tasks() const { return last_paste_tasks_; }
  // Tiles the last H.264 paste copied.
  std::size_t last_paste_tiles() const { return last_paste_tiles_; }

 private:
  void new_h264_decoder();
  void render(std::uint32_t frame_id);
  void notify();
  SegmentResult decode_and_paste(h264::H264EncodedFrame frame);
  void paste(const frame::Frame& picture, const std::vector<TilePosition>& tiles, std::uint32_t frame_id);
  tiles::tile_processor::Workers workers() const { return {pool_, num_threads_}; }

  frame::FrameFormat frame_format_;
  std::vector<std::uint8_t> image_buffer_;
  tiles::tile_processor::TileProcessor tile_processor_;
  h264::InnerState segment_state_{h264::segment_state::Idle{}};
  platform::videotoolbox::DecompressionSessions& sessions_;
  std::optional<video_decoder::VideoDecoder> h264_decoder_;
  scoped_thread_pool::Pool pool_;
  std::size_t num_threads_;
  render_proxy::FPS fps_;
  Callback callback_;
  void* user_data_ = nullptr;
  std::uint32_t last_rendered_frame_id_ = 0;
  std::uint32_t starting_frame_id_ = 0;
  tiles::debug_tile_util::DebugOverlayConfig debug_overlay_config_;
  DecoderSettings settings_;
  std::size_t last_paste_tasks_ = 0;
  std::size_t last_paste_tiles_ = 0;
};

}  // namespace sorvik_codec::decoder
