/*
 * Keeps one frame buffer up to date from two inputs and tells a callback when it may be shown.
 * Compressed tiles are written into the buffer by the tile processor. H.264 segments build up in a
 * state held between calls until a frame is whole; it is then decoded, and the tiles its bitmap
 * names are copied over, inline or on the pool. Pasting never triggers the callback: that happens
 * when a later message with frame id 0 asks for a render, or when the tile processor reports a
 * complete frame. A format change clears the buffer, drops any half-built frame and replaces the
 * H.264 decoder.
 */
#include "sorvik_codec/decoder/decoder.h"

#include <algorithm>
#include <exception>

#include "scoped_thread_pool/wait_group.h"
#include "sorvik_codec/fatal.h"
#include "sorvik_codec/huffman/qx_huffman.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_codec/tiles/tile_copy.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::decoder {

namespace {

constexpr std::string_view kTarget = "sorvik_codec::decoder";
namespace log = sorvik_utils::log;
using tiles::debug_tile_util::DebugOverlayConfig;
using tiles::tile_processor::TileProcessorMode;

scoped_thread_pool::Pool make_pool(std::size_t threads) {
  return scoped_thread_pool::Pool::with_thread_config(threads,
                                                      scoped_thread_pool::ThreadConfig{}.with_prefix(Decoder::kPoolPrefix));
}

// Catches what the pool rethrows because the destructor calls this, and an exception leaving a
// destructor would end the process.
void shut_down(const scoped_thread_pool::Pool& pool) {
  try {
    pool.shutdown();
  } catch (const std::exception& e) {
    // A paste that threw has already been reported by its scope; the workers are gone either way.
    log::error(kTarget, "Decoder thread pool ended with a failed task: {}", e.what());
  }
}

std::string optional_debug(const std::optional<DebugOverlayConfig>& overlay) {
  return overlay ? "Some(" + overlay->debug_text() + ")" : "None";
}

}  // namespace

std::vector<TilePosition> tiles_named_by(const h264::TileBitmap& bitmap, const frame::FrameFormat& picture) {
  const std::uint64_t across = picture.tiles_wide(), down = picture.tiles_high();
  const std::uint64_t cells = across * down;
  std::vector<TilePosition> tiles;
  // A picture without a grid has zero cells, so the loop never runs and the division by `across`
  // below cannot be by zero.
  const std::size_t bits = static_cast<std::size_t>(std::min<std::uint64_t>(bitmap.bits(), cells));
  for (std::size_t i = 0; i < bits; ++i) {
    if (bitmap.get(i)) {
      // Bits run row by row: with 5 tiles across, bit 12 is x = 12 % 5 = 2, y = 12 / 5 = 2.
      tiles.push_back({static_cast<std::uint32_t>(i % across), static_cast<std::uint32_t>(i / across)});
    }
  }
  return tiles;
}

std::vector<std::vector<TilePosition>> paste_lists(const std::vector<TilePosition>& tiles,
                                                   const frame::FrameFormat& frame, std::size_t workers) {
  // Zero workers still gives one list, which keeps the modulo below defined.
  const std::size_t count = std::max<std::size_t>(workers, 1);
  const std::uint64_t across = frame.tiles_wide();
  std::vector<std::vector<TilePosition>> lists(count);
  // With 10 tiles across and 4 workers, tile (3, 2) has index 23 and goes to list 3; its
  // right-hand neighbour, index 24, goes to list 0. Adjacent tiles are thus spread over the
  // workers, and equal positions always share a list.
  for (const auto& tile : tiles) lists[(across * tile.y + tile.x) % count].push_back(tile);
  return lists;
}

// The comma expression in the buffer's initialiser runs QXHuffInitDecode before the tile processor
// is constructed, since members are initialised in declaration order. Moving the buffer below the
// processor in the class would change that order.
Decoder::Decoder(const frame::FrameFormat& format, qtables::Qtable<qtables::JustInverse> qtable,
                 std::optional<DebugOverlayConfig> overlay, bool multi_codec,
                 platform::videotoolbox::DecompressionSessions& sessions, DecoderSettings settings)
    : frame_format_(format),
      image_buffer_((QXHuffInitDecode(), format.total_size()), 0),
      tile_processor_(format, std::move(qtable),
                      multi_codec ? TileProcessorMode::MultiCodecSharedEOF : TileProcessorMode::SingleCodecLegacy),
      sessions_(sessions),
      pool_(make_pool(configured_num_cpus())),
      num_threads_(configured_num_cpus()),
      fps_("Decoder renderer"),
      debug_overlay_config_(overlay.value_or(DebugOverlayConfig{})),
      settings_(settings) {
  // The message says "encoder": log filters written against it must keep matching.
  log::debug(kTarget, "Created encoder with mode: {}, thread pool: {}, frame format: {}, debug overlay: {}",
             tiles::tile_processor::debug_name(tile_processor_.mode()), num_threads_, frame_format_.debug(),
             optional_debug(overlay));
  new_h264_decoder();
}

Decoder::~Decoder() { shut_down(pool_); }

// Leaves `h264_decoder_` empty when creation fails; decode_and_paste then logs and skips each
// frame until a format change tries again.
void Decoder::new_h264_decoder() {
  auto made = video_decoder::VideoDecoder::create(sessions_);
  h264_decoder_.reset();
  if (!made) {
    log::error(kTarget, "Error while creating H264 decoder: {}", made.error().to_string());
    return;
  }
  h264_decoder_.emplace(std::move(*made));
}

void Decoder::set_num_threads(std::size_t threads) {
  // The old workers must finish before the pool they belong to is replaced.
  shut_down(pool_);
  num_threads_ = threads;
  pool_ = make_pool(threads);
}

void Decoder::set_callback(Callback callback, void* user_data) {
  callback_ = std::move(callback);
  user_data_ = user_data;
}

void Decoder::reset_callback() {
  callback_ = nullptr;
  user_data_ = nullptr;
}

void Decoder::notify() {
  if (callback_) callback_(*this, user_data_);
}

void Decoder::update_frame_format(const frame::FrameFormat& format, std::uint32_t starting_frame_id,
                                  DebugOverlayConfig overlay) {
  // Logged before any member changes, so the line shows the old buffer size beside the new one.
  log::info(kTarget,
            "Decoder updated with format {}, image buffer size:: {}, new format size: {}, last renderred frame: {}, "
            "starting frame id: {}, debug overlay config: {}",
            format.to_string(), image_buffer_.size(), format.total_size(), last_rendered_frame_id_, starting_frame_id,
            overlay.debug_text());
  frame_format_ = format;
  starting_frame_id_ = starting_frame_id;
  debug_overlay_config_ = overlay;
  // Without this flag the last rendered id survives the format change, and render goes on refusing
  // ids at or below it.
  if (overlay.has(DebugOverlayConfig::kFrameIds)) {
    last_rendered_frame_id_ = starting_frame_id;
    log::debug(kTarget, "Debug tile frame ids enabled, reset last_rendered_frame_id to {}", starting_frame_id);
  }
  image_buffer_.assign(format.total_size(), 0);
  tile_processor_.update_key_frame(format);
  // Segments collected for an unfinished frame are discarded here, so the next segment starts from
  // Idle.
  segment_state_ = h264::InnerState{h264::segment_state::Idle{}};
  new_h264_decoder();
}

void Decoder::push_tiles(std::vector<tiles::compressed_tile::CompressedTile> tiles) {
  auto result = tile_processor_.process(std::move(tiles), workers(), image_buffer_, frame_format_,
                                        last_rendered_frame_id_, starting_frame_id_, debug_overlay_config_);
  if (result) process_legacy_result(std::move(*result));
}

void Decoder::process_legacy_result(tiles::tile_processor::LegacyProcessorResult result) {
  // The callback comes first so that it sees the buffer before the deferred tiles are processed
  // into it.
  if (result.frame_complete) notify();
  tile_processor_.process_deferred_tiles(std::move(result.deferred_tiles), workers(), image_buffer_, frame_format_,
                                         debug_overlay_config_);
}

void Decoder::render(std::uint32_t frame_id) {
  // Ids must strictly increase: after 7, both 6 and a repeated 7 are refused, while 9 is accepted
  // and 8 is then too old.
  if (frame_id <= last_rendered_frame_id_) {
    log::error(kTarget,
               "Render proxy message requesting to render frame {} is too old compared to the last rendered frame id: "
               "{} \u2013 skipping frame",
               frame_id, last_rendered_frame_id_);
    return;
  }
  last_rendered_frame_id_ = frame_id;
  notify();
  fps_.add();
  fps_.try_log();
}

Decoder::SegmentResult Decoder::process_h264_segment(h264::H264EncodedFrameBytesSegment segment) {
  segment_state_ = h264::H264EncodedFrameSegmentProcessor::process_mut(std::move(segment_state_),
                                                                      std::move(segment.raw_bytes));
  if (!segment_state_.is_ready()) return {};
  // The exchange puts Idle back before the frame is examined, so every return below leaves the
  // state ready for the next frame.
  auto frame = h264::H264EncodedFrameSegmentProcessor::frame(std::exchange(segment_state_, {h264::segment_state::Idle{}}));
  if (!frame) return {};

  // Frame id 0 marks a render request rather than a picture: the first four bitmap bytes hold the
  // id to show, high byte first, so 00 00 01 2C asks for frame 300.
  if (frame->frame_id == 0) {
    const auto storage = frame->tile_info ? frame->tile_info->storage() : std::span<const std::uint8_t>{};
    if (storage.size() < 4) {
      log::error(kTarget, "Render proxy message with {} tile bitmap bytes carries no frame id \u2013 skipping it",
                 storage.size());
      return {};
    }
    render(static_cast<std::uint32_t>(storage[0]) << 24 | static_cast<std::uint32_t>(storage[1]) << 16 |
           static_cast<std::uint32_t>(storage[2]) << 8 | static_cast<std::uint32_t>(storage[3]));
    return {};
  }
  // Frames from before the last format change are dropped without an error, and before they reach
  // the decoder.
  if (frame->frame_id < starting_frame_id_) return {};
  return decode_and_paste(std::move(*frame));
}

Decoder::SegmentResult Decoder::decode_and_paste(h264::H264EncodedFrame frame) {
  if (!h264_decoder_) {
    log::error(kTarget, "No H264 decoder for frame id: {} \u2013 skipping frame", frame.frame_id);
    return {};
  }
  if (auto sent = h264_decoder_->decode(frame.encoded_frame_data); !sent) {
    log::error(kTarget, "Error sending encoded frame data for frame id: {} to decoder: {}", frame.frame_id,
               sent.error().to_string());
  }
  // The result has two layers: an empty outer one means nothing arrived in time, which is logged
  // and counts as success, while an error inside it is the one failure passed to the caller.
  auto result = h264_decoder_->receive_frame(settings_.decode_timeout);
  if (!result) {
    log::error(kTarget, "Timed out while attempting to decode frame id: {}: {}", frame.frame_id,
               sorvik_utils::channel::to_string(sorvik_utils::channel::RecvTimeoutError::Timeout));
    return {};
  }
  if (!*result) {
    log::error(kTarget, "Error while attempting to decode h264 frame{}: {}", frame.frame_id,
               result->error().to_string());
    return std::unexpected(h264::H264EncodedFrameSegmentProcessorError{});
  }
  // The grid comes from the decoded picture, not from `frame_format_`. A frame without a bitmap is
  // still decoded but pastes nothing.
  const auto tiles = frame.tile_info ? tiles_named_by(*frame.tile_info, (*result)->format) : std::vector<TilePosition>{};
  paste(**result, tiles, frame.frame_id);
  return {};
}

void Decoder::paste(const frame::Frame& picture, const std::vector<TilePosition>& tiles, std::uint32_t frame_id) {
  std::optional<tiles::debug_tile_util::DebugOverlayRequest> overlay;
  if (debug_overlay_config_.has(DebugOverlayConfig::kH264Tiles)) {
    overlay = tiles::debug_tile_util::DebugOverlayRequest{debug_overlay_config_, frame_id,
                                                          tiles::debug_tile_util::kH264TileColour};
  }
  const std::span<std::uint8_t> buffer = image_buffer_;
  const auto copy = [&picture, buffer, &format = frame_format_, &overlay](const TilePosition& t) {
    tiles::tile::copy_between_buffers(static_cast<std::uint8_t>(t.x), static_cast<std::uint8_t>(t.y), picture.data,
                                      picture.format, static_cast<std::uint8_t>(t.x), static_cast<std::uint8_t>(t.y),
                                      buffer, format, overlay);
  };
  last_paste_tiles_ = tiles.size();
  // Stays 0 on the inline path and if the pool run throws; the real count is set only after the
  // tasks are done.
  last_paste_tasks_ = 0;
  if (tiles.size() <= kInlineTiles) {
    for (const auto& t : tiles) copy(t);
    return;
  }
  const auto lists = paste_lists(tiles, frame_format_, num_threads_);
  try {
    // The tasks hold references to `lists`, `copy` and the picture, so this call must not return
    // before they finish. They write to one buffer without a lock, relying on each tile being in
    // just one list. Empty lists get a task too, so the count is the number of lists.
    pool_.scoped([&](scoped_thread_pool::Scope& scope) {
      for (const auto& list : lists) {
        scope.push_task([&list, &copy] {
          for (const auto& t : list) copy(t);
        });
      }
    });
  } catch (const scoped_thread_pool::ReceivingThreadGone& gone) {
    fatal(kTarget, gone.what());
  }
  last_paste_tasks_ = lists.size();
}

void Decoder::copy_to_target(std::span<std::uint8_t> target, const frame::FrameFormat& target_format) const {
  const std::uint64_t s = frame_format_.bytes_per_row, d = target_format.bytes_per_row;
  // Either row size is a divisor below, so a format with empty rows copies nothing.
  if (s == 0 || d == 0) return;
  // Only whole rows count: 4000 bytes at 400 per row give 10, a 2048-byte target at 256 per row
  // gives 8, so 8 rows of 256 bytes are copied. Anything in the target beyond that keeps its old
  // content.
  const std::uint64_t rows = std::min<std::uint64_t>(image_buffer_.size() / s, target.size() / d);
  const std::uint64_t n = std::min(s, d);
  for (std::uint64_t r = 0; r < rows; ++r) {
    std::copy_n(image_buffer_.begin() + static_cast<std::ptrdiff_t>(r * s), n,
                target.begin() + static_cast<std::ptrdiff_t>(r * d));
  }
}

}  // namespace sorvik_codec::decoder
