/*
 * Runs an encoder from submitted pixels to queued output. A submission merges the caller's dirty
 * tiles with those still owed, lets the scheduler set qualities, divides the tiles between the
 * tile compressor and H.264, and stores the pixels before either codec starts. Both codecs feed
 * one aggregator, which fills the outbound queue and reports lost tiles back through
 * Shared::mark_lost. That report may come from another thread, so the owed tiles and grid size in
 * Shared are guarded by its mutex, while the frame id is atomic.
 */
#include "sorvik_codec/encoder/engine.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "sorvik_codec/huffman/qx_huffman.h"
#include "sorvik_codec/num_cpus.h"
#include "sorvik_codec/render_proxy/frame_aggregator.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::encoder::encoder_inner {

namespace {

constexpr std::string_view kEngineTarget = "sorvik_codec::encoder::encoder_inner";
constexpr std::string_view kPoolPrefix = "sorvik encoder thread pool";
constexpr std::uint64_t kTileSize = 64;

using frame::frame_grid::FrameDiff;
using frame::frame_grid::TileInfoGrid;
using render_proxy::RequiredCodecConfig;
using tiles::config::FusedQuality;
using tiles::debug_tile_util::DebugOverlayConfig;

// Builds a uniform map: 1 asks for the whole frame, 0 gives a blank map to merge into.
FrameDiff all_tiles(std::uint32_t wide, std::uint32_t high, std::uint8_t value) {
  FrameDiff diff = FrameDiff::new_from_tile_dimensions(wide, high);
  std::fill(diff.elements.begin(), diff.elements.end(), value);
  return diff;
}

bool any_dirty(const FrameDiff& diff) {
  return std::any_of(diff.elements.begin(), diff.elements.end(), [](std::uint8_t d) { return d != 0; });
}

// The wall-clock milliseconds since the epoch in wrapping 32-bit arithmetic; 0 before the epoch.
std::uint32_t epoch_frame_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  // Truncation to 32 bits does the wrapping: 4,294,968 seconds are 4,294,968,000 ms, which becomes
  // 704.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs.count()) * 1000u +
                                    static_cast<std::uint64_t>(nanos) / 1'000'000u);
}

// The rectangle lies inside the frame and `data` holds each of its rows.
bool subrect_fits(const frame::TileRect& rect, std::size_t data_length, const frame::FrameFormat& source,
                  const frame::FrameFormat& target) {
  const std::uint64_t x = std::uint64_t{rect.tile_column} * kTileSize;
  const std::uint64_t y = std::uint64_t{rect.tile_row} * kTileSize;
  // Comparing against the space left, after checking the origin, avoids adding offset and size,
  // which could overflow.
  if (x > target.width || rect.width > target.width - x) return false;
  if (y > target.height || rect.height > target.height - y) return false;
  if (rect.width == 0 || rect.height == 0) return true;
  const std::uint64_t row_bytes = std::uint64_t{rect.width} * frame::kBytesPerPixel;
  if (source.bytes_per_row < row_bytes) return false;
  // The last row needs its pixels but not its full stride. A rectangle of 100×2 pixels at four
  // bytes each with a stride of 512 needs 512 + 400 = 912 bytes. The rectangle's offset does not
  // count, as `data` is taken to begin at its first pixel.
  return (rect.height - 1) * source.bytes_per_row + row_bytes <= data_length;
}

}  // namespace

// Skips 0 when the counter wraps, so 0xFFFFFFFF is followed by 1.
std::uint32_t next_frame_id(std::uint32_t id) {
  const std::uint32_t next = id + 1;
  return next == 0 ? 1 : next;
}

// Picks the largest unit that gives a whole part of at least 1 and trims trailing zeros, so
// 1,500,000 ns reads "1.5ms". Negative durations count as 0.
std::string duration_debug(std::chrono::nanoseconds d) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, d.count()));
  auto with_unit = [](std::uint64_t whole, std::uint64_t frac, int digits, std::string_view unit) {
    std::string text = std::to_string(whole);
    if (frac != 0) {
      // Padding to the unit's width keeps leading zeros: 1,050 ns has a remainder of 50, which
      // becomes "050" and then "05", giving "1.05µs" and not "1.5µs".
      std::string f = fmt::format("{:0{}}", frac, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      text += "." + f;
    }
    return text + std::string(unit);
  };
  if (ns >= 1'000'000'000) return with_unit(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_unit(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_unit(ns / 1'000, ns % 1'000, 3, "µs");
  return std::to_string(ns) + "ns";
}

// Records lost tiles as owed, and the next submission that takes up the owed map sends them again.
// Called from the aggregator's callback as well as by the encoder's owner, hence the lock.
void Encoder::Shared::mark_lost(std::span<const std::uint32_t> message_ids) {
  if (message_ids.empty()) return;
  std::lock_guard lock(mutex);
  if (!pending) pending = all_tiles(tiles_wide, tiles_high, 0);
  for (const std::uint32_t id : message_ids) {
    // Bits 8 to 15 hold the column and bits 0 to 7 the row, so 0x0305 means column 3, row 5.
    // Higher bits are ignored, and positions outside the owed grid are skipped.
    const std::uint32_t column = (id >> 8) & 0xFF;
    const std::uint32_t row = id & 0xFF;
    if (column < pending->tiles_wide && row < pending->tiles_high)
      pending->elements[std::size_t{row} * pending->tiles_wide + column] = 1;
  }
}

// Builds the parts in order of dependence: frame and tile grid first, then pool and scheduler,
// then the compressor and video encoder that send to the aggregator's channel, and finally the
// aggregator itself, which takes the receiving end.
Encoder::Encoder(const frame::FrameFormat& format, qtables::Qtable<qtables::JustInverse> qtable, EncoderConfig config,
                 EncoderPlatform platform)
    : config_(std::move(config)), shared_(std::make_shared<Shared>()), platform_(std::move(platform)) {
  QXHuffInitEncode();
  frame_ = std::make_unique<frame::EncoderFrame>(frame::Frame::with_format(format), 0, 0);
  const std::uint32_t wide = frame_->tiles_wide();
  const std::uint32_t high = frame_->tiles_high();
  auto tables = std::make_shared<const qtables::Qtable<qtables::BothInvForward>>(std::move(qtable).generate_forward_tables());

  TileInfoGrid grid = TileInfoGrid::new_from_tile_dimensions(wide, high);
  for (auto& info : grid.elements) info.quality = FusedQuality::Quad;  // never sent
  tile_infos_ = std::make_shared<sorvik_utils::sync::RwLocked<TileInfoGrid>>(std::move(grid));

  const bool ids_from_config = config_.debug_overlay.has(DebugOverlayConfig::kFrameIds);
  const std::uint32_t first_id = ids_from_config ? config_.initial_frame_id : epoch_frame_id();
  sorvik_utils::log::debug(kEngineTarget, "New encoder, frame_ids_enabled: {}, epoch_based: {} with frame id {}, debug tile overlay: {}",
                           ids_from_config, true, first_id, config_.debug_overlay.debug_text());

  auto pool = scoped_thread_pool::Pool::with_thread_config(platform_.workers.value_or(configured_num_cpus()),
                                                           scoped_thread_pool::ThreadConfig{}.with_prefix(kPoolPrefix));
  scheduler_ = std::make_unique<tile_scheduler::TileScheduler>(wide, high, config_.scheduler, tables, pool);
  {
    // The scheduler sees one full frame before any pixels arrive. Nothing is sent for it, but it
    // uses up first_id.
    FrameDiff primed = all_tiles(wide, high, 1);
    scheduler_->schedule(primed, tile_infos_, first_id);
  }
  // Real frames start one after the priming id: a configured 0 makes the first submitted frame 1.
  const std::uint32_t frame_id = next_frame_id(first_id);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->tiles_wide = wide;
    shared_->tiles_high = high;
  }
  shared_->frame_id.store(frame_id);

  // The local sender disappears when the constructor returns. What remains is held by the codecs,
  // so destroying them lets the channel close and the aggregator end.
  auto [aggregator_tx, aggregator_rx] =
      sorvik_utils::channel::bounded<render_proxy::frame_aggregator::FrameAggregatorData>(
          render_proxy::frame_aggregator::kInputCapacity);
  compressor_ = std::make_unique<compressor::Compressor>(format, tables, pool, scheduler_->get_estimation_sender(),
                                                         aggregator_tx);

  if (config_.required_codec_config != RequiredCodecConfig::TileOnly) {
    // With network scheduling H.264 is given the scheduler's own budget; static scheduling has
    // none to share and gets a fixed one. A configuration that is not Static must be Network, or
    // std::get throws.
    SharedByteBudget budget = std::holds_alternative<scheduler_type::Static>(config_.scheduler)
                                  ? new_byte_budget(kStaticH264Budget)
                                  : std::get<scheduler_type::Network>(config_.scheduler).bytes_per_second;
    auto sessions = platform_.sessions ? platform_.sessions
                                       : std::make_shared<platform::videotoolbox::LibavcodecCompressionSessions>();
    auto video = video_encoder::VideoEncoder::create(format, std::move(sessions), aggregator_tx, std::move(budget),
                                                     config_.debug_overlay);
    if (video) {
      video_encoder_.emplace(std::move(*video));
    } else {
      sorvik_utils::log::error(kEngineTarget, "video encoder initialization returned: {}", video.error().to_string());
      // Without H.264 no frame could complete while downscaled tiles wait for it.
      config_.required_codec_config = RequiredCodecConfig::TileOnly;
    }
  }

  auto [outbound_tx, outbound_rx] = new_outbound_queue();
  outbound_rx_ = std::move(outbound_rx);
  // The aggregator is not joined and may outlive the encoder, so its callback holds a weak
  // reference and does nothing once the shared state is gone.
  std::weak_ptr<Shared> owed_to = shared_;
  render_proxy::frame_aggregator::FrameAggregator aggregator(
      frame_id, std::move(aggregator_rx), std::move(outbound_tx), [owed_to](std::span<const std::uint32_t> ids) {
        if (auto shared = owed_to.lock()) shared->mark_lost(ids);
      });
  // Not joined: it ends once every sender of its channel is gone.
  (void)render_proxy::frame_aggregator::FrameAggregator::process_with_frame_aggregator(std::move(aggregator));
}

Encoder::~Encoder() {
  // Moving out leaves compressor_ null, which marks an encoder with nothing left to tear down.
  if (!compressor_) return;  // moved from
  drain();
  outbound_rx_ = {};
  config_.scheduler = scheduler_type::Static{};  // lets the network budget go
  frame_.reset();
  // Destroying the compressor finishes the frames still queued, joins its thread and shuts the
  // pool down, all while the video encoder and scheduler still exist.
  compressor_.reset();
  video_encoder_.reset();
  scheduler_.reset();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.reset();
  }
  tile_infos_.reset();
}

// Discards outbound items until none arrives for kDrainWait or the channel reports an error. The
// wait starts anew after each item, so kDrainWait bounds the gap between items and not the total
// time. The platform can replace both the clock and the receive call.
void Encoder::drain() {
  const OutboundReceiver rx = outbound_rx_;
  auto now = platform_.now ? platform_.now : [] { return std::chrono::steady_clock::now(); };
  const auto start = now();
  sorvik_utils::log::debug(kEngineTarget, "Draining frame aggregator producer channel");
  std::size_t count = 0;
  while (true) {
    auto item = platform_.drain_recv ? platform_.drain_recv(rx, kDrainWait) : rx.recv_timeout(kDrainWait);
    if (item) {
      ++count;
      continue;
    }
    if (item.error() == sorvik_utils::channel::RecvTimeoutError::Timeout) {
      sorvik_utils::log::debug(kEngineTarget, "Drain timed out: {}", sorvik_utils::channel::to_string(item.error()));
    } else {
      sorvik_utils::log::debug(kEngineTarget, "Drain error: {}", sorvik_utils::channel::to_string(item.error()));
    }
    break;
  }
  static sorvik_utils::log::RateLimit drains;  // once an encoder's life: a tablet restarts encoders at will
  drains.log(sorvik_utils::log::Level::Info, kEngineTarget, "Finished draining {} items in {}", count,
             duration_debug(std::chrono::duration_cast<std::chrono::nanoseconds>(now() - start)));
}

// Load and store are two separate steps, so submissions and set_frame_id must not run at the same
// time on different threads.
void Encoder::advance_frame_id() { shared_->frame_id.store(next_frame_id(shared_->frame_id.load())); }

void Encoder::store_cursor_and_copy(std::span<const std::uint8_t> data, const frame::FrameFormat& source,
                                    const std::optional<frame::TileRect>& subrect,
                                    const std::optional<frame::CursorPosition>& cursor) {
  const frame::CursorPosition at = cursor.value_or(frame::CursorPosition{});
  // A circular load order is centred on the latest cursor, or on the default position if none was
  // given. compress_frame receives this style afterwards, so the update has to come first.
  if (std::holds_alternative<Circular>(config_.load_style)) config_.load_style = Circular{at};
  if (subrect) {
    frame_->update_data_with_subrect(data, *subrect, source, at.x, at.y);
  } else {
    // Without a subrect `source` is not used, so the data must already be in the encoder's own
    // format; check_frame_format lets a caller find out beforehand.
    frame_->update_data(data, at.x, at.y);
  }
}

void Encoder::run_h264_compressor(RequiredCodecConfig share) {
  if (!video_encoder_) return;
  video_encoder_->encode_frame(frame_->frame(), tile_infos_, shared_->frame_id.load(), share);
}

// Returns an error for a rectangle that does not fit or for a dropped frame, and otherwise
// success, even when there was nothing to send.
SubmitResult Encoder::submit_frame_from_subrect(std::span<const std::uint8_t> data, const frame::FrameFormat& source,
                                                std::optional<frame::TileRect> subrect, std::optional<FrameDiff> diff,
                                                std::optional<frame::CursorPosition> cursor) {
  if (subrect && !subrect_fits(*subrect, data.size(), source, frame_->get_frame_format()))
    return std::unexpected(EncoderError{encoder_error::IllFormedFrameData{data.size(), source}});

  // H.264 alone takes the whole picture, so the diff and the owed tiles play no part here and each
  // submission uses a frame id.
  if (config_.required_codec_config == RequiredCodecConfig::H264Only) {
    store_cursor_and_copy(data, source, subrect, cursor);
    run_h264_compressor(RequiredCodecConfig::H264Only);
    advance_frame_id();
    return {};
  }

  // A drop needs all three conditions; with blocking set or dropping turned off, the submission
  // goes on to the compressor and may wait there.
  if (compressor_->busy() && !config_.blocking && config_.drop_frames_when_busy) {
    if (diff) {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->pending) shared_->pending = all_tiles(shared_->tiles_wide, shared_->tiles_high, 0);
      // The dropped frame's tiles become owed and its pixels are still stored below, so the next
      // submission that merges the owed map sends them with current content.
      shared_->pending->merge(*diff);
    }
    store_cursor_and_copy(data, source, subrect, cursor);
    return std::unexpected(EncoderError{encoder_error::DroppedFrame{}});
  }

  const std::uint32_t wide = frame_->tiles_wide();
  const std::uint32_t high = frame_->tiles_high();
  const std::uint32_t frame_id = shared_->frame_id.load();
  FrameDiff map;
  if (force_full_frame_next_) {
    sorvik_utils::log::info(kEngineTarget, "[FRAME_TRACE] inner_diff frame_id={} forcing full frame (all tiles dirty)", frame_id);
    force_full_frame_next_ = false;
    map = all_tiles(wide, high, 1);
  } else {
    std::unique_lock lock(shared_->mutex);
    // No diff and nothing owed means the caller gave no hint of what changed, so the whole frame
    // goes. An all-zero diff is different: it adds nothing to the owed tiles.
    if (!shared_->pending && !diff) {
      map = all_tiles(wide, high, 1);
    } else {
      map = all_tiles(wide, high, 0);
      if (shared_->pending) {
        map.merge(*shared_->pending);
        shared_->pending.reset();
      }
      // The diff belongs to this call, so merging it needs no lock, and lost-tile reports are not
      // held up meanwhile.
      lock.unlock();
      if (diff) map.merge(*diff);
    }
  }

  // Must come before the split below, which reads the qualities stored in tile_infos_.
  scheduler_->schedule(map, tile_infos_, frame_id);

  bool needs_h264 = false;
  if (config_.required_codec_config != RequiredCodecConfig::TileOnly) {
    const bool left_half = config_.debug_overlay.has(DebugOverlayConfig::kH264LeftHalf);
    const auto infos = tile_infos_->read();
    for (std::uint32_t y = 0; y < infos->tiles_high; ++y) {
      for (std::uint32_t x = 0; x < infos->tiles_wide; ++x) {
        // In a grid 21 tiles wide, 21 / 2 = 10, so columns 0 to 9 may go to H.264 and the rest
        // stay compressed tiles.
        if (left_half && x >= infos->tiles_wide / 2) continue;
        const std::size_t index = std::size_t{y} * infos->tiles_wide + x;
        // Quality values from 4 up belong to H.264. The whole grid is checked, not just the dirty
        // tiles, so an unchanged tile at such a quality also causes a video frame.
        if (static_cast<std::uint8_t>(infos->elements[index].quality) < 4) continue;
        if (x < map.tiles_wide && y < map.tiles_high) {
          // Cleared from the tile map so that the same area is not sent by both codecs.
          map.elements[std::size_t{y} * map.tiles_wide + x] = 0;
          needs_h264 = true;
        }
      }
    }
  }

  // The compressor and the video encoder read the stored frame, so the new pixels must be in place
  // before either is called.
  store_cursor_and_copy(data, source, subrect, cursor);

  if (any_dirty(map)) {
    compressor_->compress_frame(frame_->frame(), std::move(map), tile_infos_, config_.load_style, config_.blocking,
                                needs_h264 ? RequiredCodecConfig::TileAndH264 : RequiredCodecConfig::TileOnly);
    if (needs_h264) run_h264_compressor(RequiredCodecConfig::TileAndH264);
    // Advances after the video encoder has run, because run_h264_compressor reads the id from the
    // shared state and must see the one the tiles were scheduled with.
    advance_frame_id();
    return {};
  }
  if (needs_h264) {
    run_h264_compressor(RequiredCodecConfig::H264Only);
    advance_frame_id();
  }
  // Reached without a tile or video frame going out when the map is empty and no tile needs H.264;
  // the id then stays free for the next submission.
  return {};
}

SubmitResult Encoder::submit_submission(const sorvik_image::FrameSubmission& update) {
  const auto pixels = update.data();
  const std::uint64_t width = update.target_width();
  const std::uint64_t height = update.target_height();
  const frame::FrameFormat source{width, height, update.bytes_per_pixel(), update.bytes_per_row(), false};
  const auto flags = update.frame_tiles();
  // Rounds up so that partly covered edge tiles count: 1920×1080 gives 30×17 tiles.
  const auto wide = static_cast<std::uint32_t>((width + kTileSize - 1) / kTileSize);
  const auto high = static_cast<std::uint32_t>((height + kTileSize - 1) / kTileSize);
  FrameDiff diff = FrameDiff::new_from_tile_dimensions(wide, high);
  // Any nonzero flag becomes 1. Surplus flags are ignored, and tiles without a flag count as
  // unchanged.
  for (std::size_t i = 0; i < diff.elements.size() && i < flags.size(); ++i) diff.elements[i] = flags[i] != 0 ? 1 : 0;
  const sorvik_image::SubmittedRect rect = update.dirty_rect();
  const frame::TileRect subrect{static_cast<std::size_t>(rect.tile_x), static_cast<std::size_t>(rect.tile_y),
                                static_cast<std::size_t>(rect.width), static_cast<std::size_t>(rect.height)};
  return submit_frame_from_subrect(pixels.bytes(), source, subrect, std::move(diff), std::nullopt);
}

// Submits an all-zero diff with no new pixels, which gives owed tiles and the scheduler a turn
// without marking anything as changed. Passing no diff would resend the whole frame whenever
// nothing is owed. With H.264 alone it returns early, since that path encodes a frame on every
// submission.
void Encoder::analysis_pulse() {
  if (config_.required_codec_config == RequiredCodecConfig::H264Only) return;
  (void)submit_frame_from_subrect({}, frame_->get_frame_format(), std::nullopt,
                                  all_tiles(frame_->tiles_wide(), frame_->tiles_high(), 0), std::nullopt);
}

void Encoder::notify_lost_tiles(std::span<const std::uint32_t> message_ids) { shared_->mark_lost(message_ids); }

// A lost video frame is answered with a forced I-frame, which decodes without the frames before
// it; without a video encoder there is nothing to do.
void Encoder::notify_lost_frame() {
  if (video_encoder_) video_encoder_->force_iframe();
}

// Carries the new size to each part that keeps its own: frame, video encoder, tile grid,
// compressor, scheduler and shared state. They must agree before the next submission, since tile
// indices are computed from these widths.
void Encoder::update_frame_size(const frame::FrameFormat& format) {
  frame_ = std::make_unique<frame::EncoderFrame>(frame::Frame::with_format(format), 0, 0);
  if (video_encoder_) video_encoder_->update_format(format);
  {
    // The grid is replaced in place under the write lock, so holders of tile_infos_ see the new
    // one without being handed a new pointer.
    auto infos = tile_infos_->write();
    *infos = TileInfoGrid::new_from_tile_dimensions(format.tiles_wide(), format.tiles_high());
    for (auto& info : infos->elements) info = frame::frame_grid::TileInfo{0, static_cast<FusedQuality>(0)};
  }
  compressor_->update_format(format);
  scheduler_->set_tile_counts(format.tiles_wide(), format.tiles_high());
  {
    std::lock_guard lock(shared_->mutex);
    shared_->tiles_wide = format.tiles_wide();
    shared_->tiles_high = format.tiles_high();
  }
  // The new frame starts without the old contents, so the next submission on the tile path sends
  // every tile whatever its diff says.
  force_full_frame_next_ = true;
  sorvik_utils::log::info(kEngineTarget, "[FRAME_TRACE] update_frame_size frame_id={} format={} force_full_frame_next=true",
                          shared_->frame_id.load(), format.to_string());
}

// On a mismatch the error carries both formats, the encoder's first.
std::expected<void, EncoderError> Encoder::check_frame_format(const frame::FrameFormat& format) const {
  const frame::FrameFormat own = frame_->get_frame_format();
  if (own == format) return {};
  return std::unexpected(EncoderError{encoder_error::FrameDataMismatch{own, format}});
}

// The id is stored as given, 0 included, and the next submission uses it unchanged before
// advancing.
void Encoder::set_frame_id(std::uint32_t id) {
  sorvik_utils::log::debug(kEngineTarget, "Setting frame id to {}", id);
  shared_->frame_id.store(id);
}

void Encoder::set_bytes_per_second(SharedByteBudget budget) { scheduler_->set_bytes_per_second(std::move(budget)); }

std::string Encoder::to_string() const {
  return fmt::format("Encoder {} Load style? {} Blocking? {} Drop frames when busy? {}",
                     frame_->get_frame_format().to_string(), debug(config_.load_style), config_.blocking,
                     config_.drop_frames_when_busy);
}

}  // namespace sorvik_codec::encoder::encoder_inner
