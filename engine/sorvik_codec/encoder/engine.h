// The encoding engine of one video stream. It owns the frame buffer, the per-tile state, the tile
// scheduler, the tile compressor thread, the optional H.264 encoder thread and the frame
// aggregator thread, which puts every output item on this encoder's own outbound queue.
//
// One owner drives it from one thread (moving it between threads is allowed). Besides the owner,
// the aggregator's thread hands owed tiles back into the pending diff, and `notify_lost_tiles`,
// `notify_lost_frame` and `current_frame_id` may be called from other threads during a
// submission: the pending diff is behind a mutex and the frame id is atomic.
//
// Dropping the encoder first drains its outbound queue (100 ms waits until it stays empty), then
// releases its parts: configuration, frame, compressor (joined), H.264 encoder, scheduler,
// pending diff, tile grid. The aggregator ends on its own once its senders are gone.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/videotoolbox/compression_session.h"
#include "sorvik_codec/encoder/compressor.h"
#include "sorvik_codec/encoder/encoder_config.h"
#include "sorvik_codec/encoder/encoder_error.h"
#include "sorvik_codec/encoder/encoder_inner.h"
#include "sorvik_codec/encoder/tile_scheduler.h"
#include "sorvik_codec/frame/encoder_frame.h"
#include "sorvik_codec/frame/frame_grid.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/video_encoder/video_encoder.h"
#include "sorvik_image/frame_submission.h"

namespace sorvik_codec::encoder::encoder_inner {

using SubmitResult = std::expected<void, EncoderError>;

// What the encoder uses of the machine, handed in so that tests can use fakes.
struct EncoderPlatform {
  // The H.264 compression sessions (null: libx264 through libavcodec).
  std::shared_ptr<platform::videotoolbox::CompressionSessions> sessions;
  // One wait of the drain: an item, or why none came within `timeout`.
  std::function<std::expected<EncoderOutboundQueueData, sorvik_utils::channel::RecvTimeoutError>(
      const OutboundReceiver&, std::chrono::nanoseconds timeout)>
      drain_recv;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Workers of the encoder's pool (none: one per logical processor).
  std::optional<std::size_t> workers;
};

inline constexpr std::chrono::milliseconds kDrainWait{100};
inline constexpr std::uint64_t kStaticH264Budget = 200'000;

class Encoder {
 public:
  // Cannot fail: an H.264 encoder that does not start is logged and left out, and the encoder
  // then runs tile-only.
  Encoder(const frame::FrameFormat& format, qtables::Qtable<qtables::JustInverse> qtable, EncoderConfig config,
          EncoderPlatform platform = {});
  Encoder(Encoder&&) noexcept = default;
  Encoder& operator=(Encoder&&) = delete;
  ~Encoder();

  // `data` is the whole frame (copied from its start) or, with `subrect`, the rectangle's rows
  // one `source.bytes_per_row` apart. DroppedFrame when the compressor was busy; the pixels are
  // kept and the tiles owed. IllFormedFrameData when the rectangle does not lie inside the frame
  // or `data` is too short for it.
  SubmitResult submit_frame_from_subrect(std::span<const std::uint8_t> data, const frame::FrameFormat& source,
                                         std::optional<frame::TileRect> subrect,
                                         std::optional<frame::frame_grid::FrameDiff> diff,
                                         std::optional<frame::CursorPosition> cursor);
  SubmitResult submit_frame(std::span<const std::uint8_t> data, const frame::FrameFormat& source,
                            std::optional<frame::frame_grid::FrameDiff> diff,
                            std::optional<frame::CursorPosition> cursor) {
    return submit_frame_from_subrect(data, source, std::nullopt, std::move(diff), cursor);
  }
  // Consumes the update: it is released (its buffers given back) whatever the result.
  template <std::derived_from<sorvik_image::FrameSubmission> Update>
  SubmitResult submit(Update update) {
    return submit_submission(update);
  }
  SubmitResult submit_submission(const sorvik_image::FrameSubmission& update);

  // An empty frame with every tile clean, so owed tiles go out and clean tiles may be refined.
  void analysis_pulse();
  // Each id names a tile by column (bits 8–15) and row (bits 0–7); unknown tiles are ignored.
  void notify_lost_tiles(std::span<const std::uint32_t> message_ids);
  void notify_lost_frame();
  void update_frame_size(const frame::FrameFormat& format);
  std::expected<void, EncoderError> check_frame_format(const frame::FrameFormat& format) const;
  void set_frame_id(std::uint32_t id);
  void set_bytes_per_second(SharedByteBudget budget);

  std::uint32_t current_frame_id() const { return shared_->frame_id.load(); }
  // A copy of the tiles owed to the next encoded frame.
  std::optional<frame::frame_grid::FrameDiff> pending_diff() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pending;
  }
  bool is_busy() const { return compressor_->busy(); }
  bool has_video_encoder() const { return video_encoder_.has_value(); }
  const EncoderConfig& config() const { return config_; }
  OutboundReceiver outbound_queue_rx_clone() const { return outbound_rx_; }
  // "Encoder {format} Load style? {style} Blocking? {b} Drop frames when busy? {b}"
  std::string to_string() const;

  // State that other threads touch during a submission.
  struct Shared {
    std::mutex mutex;
    std::optional<frame::frame_grid::FrameDiff> pending;  // under `mutex`
    std::uint32_t tiles_wide = 0, tiles_high = 0;       // under `mutex`
    std::atomic<std::uint32_t> frame_id{0};

    void mark_lost(std::span<const std::uint32_t> message_ids);
  };

 private:
  void store_cursor_and_copy(std::span<const std::uint8_t> data, const frame::FrameFormat& source,
                             const std::optional<frame::TileRect>& subrect,
                             const std::optional<frame::CursorPosition>& cursor);
  void run_h264_compressor(render_proxy::RequiredCodecConfig share);
  void advance_frame_id();
  void drain();

  EncoderConfig config_;
  std::unique_ptr<frame::EncoderFrame> frame_;
  std::unique_ptr<compressor::Compressor> compressor_;
  std::optional<video_encoder::VideoEncoder> video_encoder_;
  std::unique_ptr<tile_scheduler::TileScheduler> scheduler_;
  std::shared_ptr<Shared> shared_;
  tile_scheduler::SharedTileInfos tile_infos_;
  OutboundReceiver outbound_rx_;
  EncoderPlatform platform_;
  bool force_full_frame_next_ = false;
};

// The next frame id after `id`: + 1, skipping 0, which marks a render marker on the wire.
std::uint32_t next_frame_id(std::uint32_t id);

// A duration as its debug form reads: "1.5s", "100.25ms", "12µs", "7ns".
std::string duration_debug(std::chrono::nanoseconds d);

}  // namespace sorvik_codec::encoder::encoder_inner
