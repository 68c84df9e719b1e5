// The encoder for C callers: creation from a format and options, frame input, loss reports,
// throughput, the current frame id and output receivers.
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvik_codec_capi/handles.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_utils/log.h"

namespace log = sorvik_utils::log;
namespace enc = sorvik_codec::encoder;
namespace frame = sorvik_codec::frame;

namespace {
constexpr std::string_view kEncoderTarget = "sorvik_codec_capi::encoder";
// A tile column or row travels as one byte of the tile header.
constexpr std::uint64_t kMaxSide = 256 * 64;

// Accepts sides from 1 to 16384 pixels, which is 256 tiles of 64. The width is capped before it is
// multiplied, so 4 * width cannot overflow. A width of 1920 needs rows of at least 7680 bytes.
bool usable(const frame::FrameFormat& f) {
  return f.width >= 1 && f.width <= kMaxSide && f.height >= 1 && f.height <= kMaxSide &&
         f.bytes_per_row >= 4 * f.width;
}

// bytes_per_row × rows, the rows rounded up to whole tiles when aligned, in wrapping 32-bit
// signed arithmetic widened with its sign.
std::uint64_t buffer_length(const frame::FrameFormat& f) {
  std::uint64_t rows = f.height;
  if (f.aligned) {
    // Adding 63 and clearing the low six bits rounds up to a multiple of 64: 1080 becomes 1143,
    // then 1088. With rows of 7680 bytes the aligned buffer is 7680 × 1088 = 8355840 bytes,
    // whereas an unaligned one counts 1080 rows.
    const auto r = static_cast<std::int32_t>((static_cast<std::uint32_t>(f.height) + 63u) & ~63u);
    rows = static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
  }
  return f.bytes_per_row * rows;
}
}  // namespace

// Returns an encoder the caller owns and must release with qxcodec_encoder_free(), or null after a
// warning. The format and the table are both settled before the builder is set up.
extern "C" SORVIK_EXPORT Encoder* qxcodec_encoder_new(const FrameFormat* frame_format, const char* qtable_path,
                                                     uint32_t encoder_mode, uint32_t load_style, bool blocking,
                                                     bool drop_frames_when_busy, size_t metered_throughput,
                                                     uint32_t frame_id, uint8_t debug_overlay_flags) {
  if (frame_format == nullptr) {
    log::warn(kEncoderTarget, "FrameFormat pointer passed to qxcodec_encoder_new() is null!");
    return nullptr;
  }
  const frame::FrameFormat format = sorvik_codec_capi::to_engine(*frame_format);
  if (!usable(format)) {
    log::warn(kEncoderTarget, "FrameFormat passed to qxcodec_encoder_new() cannot be encoded: {}", format.debug());
    return nullptr;
  }
  auto qtable = sorvik_codec::qtables::get_qtable_from_path(qtable_path);
  if (!qtable) {
    log::warn(kEncoderTarget, "qtable passed to qxcodec_encoder_new() cannot be loaded: {}", qtable.error().to_string());
    return nullptr;
  }
  // Only the value 1 selects the circular order, starting from position (0, 0); any other number
  // falls back to raster.
  const sorvik_codec::LoadStyle style =
      load_style == 1 ? sorvik_codec::LoadStyle{sorvik_codec::Circular{frame::CursorPosition{0, 0}}}
                      : sorvik_codec::LoadStyle{sorvik_codec::Raster{}};
  log::debug(kEncoderTarget, "compressor Load style: {}, metered_throughput: {}, drop_frames_when_busy: {}",
             sorvik_codec::debug(style), metered_throughput, drop_frames_when_busy);
  // The builder is given this cell and the handle keeps it as well, which lets
  // qxcodec_encoder_update_meter_throughput() store a new value later. It is moved into the handle
  // only after the builder has received it.
  auto cell = enc::new_byte_budget(metered_throughput);
  enc::EncoderBuilder builder(format);
  builder.qtable = std::move(*qtable);
  builder.set_network_scheduling(cell);
  builder.load_style = style;
  builder.initial_frame_id = frame_id;
  builder.blocking = blocking;
  builder.drop_frames_when_busy = drop_frames_when_busy;
  builder.required_codec_config =
      static_cast<sorvik_codec::render_proxy::RequiredCodecConfig>(static_cast<std::uint8_t>(encoder_mode));
  builder.debug_overlay_flags = debug_overlay_flags;
  // The format is kept beside the engine because submissions check their rectangle against it.
  return new Encoder{builder.build(), std::move(cell), format};
}

// Deleting null does nothing, so a null handle needs no check or warning.
extern "C" SORVIK_EXPORT void qxcodec_encoder_free(Encoder* encoder) { delete encoder; }

// Returns -5 for a null encoder, format or pixel pointer and -2 for a rectangle that does not fit;
// otherwise the code is what submit_code() makes of the engine's result. Null dirty flags and a
// null cursor are allowed and mean that the information is absent.
extern "C" SORVIK_EXPORT int32_t qxcodec_encoder_submit_frame_from_subrect(
    Encoder* encoder, const uint8_t* pixels, const FrameFormat* frame_format, uint32_t tile_columns,
    uint32_t tile_rows, const uint32_t* dirty_flags, size_t x, size_t y, size_t width, size_t height,
    const CursorPosition* cursor) {
  if (encoder == nullptr) {
    log::warn(kEncoderTarget, "Encoder pointer passed to qxcodec_encoder_submit_frame_from_subrect() is null!");
    return -5;
  }
  if (frame_format == nullptr) {
    log::warn(kEncoderTarget, "FrameFormat pointer passed to qxcodec_encoder_submit_frame_from_subrect() is null!");
    return -5;
  }
  if (pixels == nullptr) {
    log::warn(kEncoderTarget, "frame data pointer passed to qxcodec_encoder_submit_frame_from_subrect() is null!");
    return -5;
  }
  const frame::FrameFormat source = sorvik_codec_capi::to_engine(*frame_format);
  // The length follows from the source format alone, so the caller must supply that many readable
  // bytes at pixels.
  const std::uint64_t length = buffer_length(source);
  // (x, y) is a tile column and row: the engine pastes at x × 64, y × 64.
  const frame::FrameFormat& target = encoder->frame;
  // The order of the tests matters: bounding x, y, width and height first keeps the sums that
  // follow from wrapping. In a frame 1920 wide, tile column 29 starts at pixel 1856, so a width of
  // 64 just fits and 65 is refused. The source is tested too, by its row stride: 256 bytes per row
  // offer at most 64 pixels.
  const bool inside = x < target.tiles_wide() && y < target.tiles_high() && width <= target.width &&
                      height <= target.height && x * 64 + width <= target.width && y * 64 + height <= target.height &&
                      width <= source.bytes_per_row / 4 && height <= source.buffer_rows();
  if (!inside) {
    log::warn(kEncoderTarget,
              "rectangle passed to qxcodec_encoder_submit_frame_from_subrect() does not fit: tile ({}, {}), {}x{}, "
              "source {}, frame {}",
              x, y, width, height, source.debug(), target.debug());
    return -2;
  }
  std::optional<frame::frame_grid::FrameDiff> diff;
  // Without flags, diff stays empty, which tells the engine something different from a map with no
  // dirty tiles. When given, the flags must hold tile_columns × tile_rows entries.
  if (dirty_flags != nullptr) diff = sorvik_codec_capi::frame_diff_from_flags(tile_columns, tile_rows, dirty_flags);
  std::optional<frame::CursorPosition> position;
  // An unset position stays distinct from a cursor at (0, 0).
  if (cursor != nullptr) position = frame::CursorPosition{cursor->x, cursor->y};
  const auto result = encoder->engine.submit_frame_from_subrect(
      std::span<const std::uint8_t>(pixels, length), source, frame::TileRect{x, y, width, height}, std::move(diff),
      position);
  return enc::submit_code(result);
}

extern "C" SORVIK_EXPORT void qxcodec_encoder_analysis_pulse(Encoder* encoder) {
  if (encoder == nullptr) {
    log::warn(kEncoderTarget, "Encoder pointer passed to qxcodec_encoder_analysis_pulse() is null!");
    return;
  }
  encoder->engine.analysis_pulse();
}

// A null encoder counts as not busy, so a caller polling until it is idle does not wait forever.
extern "C" SORVIK_EXPORT bool qxcodec_encoder_is_busy(Encoder* encoder) {
  if (encoder == nullptr) {
    log::warn(kEncoderTarget, "Encoder pointer passed to qxcodec_encoder_is_busy() is null! returning false");
    return false;
  }
  return encoder->engine.is_busy();
}

extern "C" SORVIK_EXPORT SorvikResult qxcodec_encoder_current_frame_id(const Encoder* encoder,
                                                                      uint32_t* out_frame_id) {
  // The lambda lets the null checks and the query return through one wrapper. The output is
  // written only after both pointers pass, so an invalid argument leaves the caller's variable as
  // it was.
  return sorvik_ffi_core::catch_at_boundary(kEncoderTarget, [&]() -> SorvikResult {
    if (encoder == nullptr) return sorvik_ffi_core::invalid_argument("encoder");
    if (out_frame_id == nullptr) return sorvik_ffi_core::invalid_argument("out_frame_id");
    *out_frame_id = encoder->engine.current_frame_id();
    return sorvik_ffi_core::success();
  });
}

extern "C" SORVIK_EXPORT OutputMessageReceiver* qxcodec_encoder_get_output_receiver(Encoder* encoder) {
  if (encoder == nullptr) {
    log::warn(kEncoderTarget, "Encoder pointer passed to qxcodec_encoder_get_output_receiver() is null!");
    return nullptr;
  }
  // Each call allocates a new receiver around a clone of the queue's receiving end. The caller
  // owns it; the encoder handle keeps no pointer to it, so freeing the encoder does not delete
  // this object.
  return new OutputMessageReceiver{encoder->engine.outbound_queue_rx_clone()};
}

extern "C" SORVIK_EXPORT void qxcodec_encoder_notify_lost_frame(Encoder* encoder) {
  if (encoder == nullptr) {
    log::warn(kEncoderTarget, "Encoder pointer passed to qxcodec_encoder_notify_lost_frame() is null!");
    return;
  }
  encoder->engine.notify_lost_frame();
}

extern "C" SORVIK_EXPORT void qxcodec_encoder_notify_lost_tiles(Encoder* encoder, const uint32_t* lost_ids,
                                                               size_t count) {
  if (encoder == nullptr) {
    log::warn(kEncoderTarget, "Encoder pointer passed to qxcodec_encoder_notify_lost_tiles() is null!");
    return;
  }
  if (lost_ids == nullptr) {
    log::warn(kEncoderTarget, "lost tiles pointer passed to qxcodec_encoder_notify_lost_tiles() is null!");
    return;
  }
  if (count == 0) {
    log::warn(kEncoderTarget, "lost tiles array length passed to qxcodec_encoder_notify_lost_tiles() is null!");
    return;
  }
  // Copied into a vector, so the caller's array is needed only until this call returns.
  const std::vector<std::uint32_t> ids(lost_ids, lost_ids + count);
  encoder->engine.notify_lost_tiles(ids);
}

// A zero rate is refused and the previous one stays in force. That test comes first, so a call
// with both a zero rate and a null encoder logs only the rate.
extern "C" SORVIK_EXPORT void qxcodec_encoder_update_meter_throughput(Encoder* encoder, size_t bytes_per_second) {
  if (bytes_per_second == 0) {
    log::warn(kEncoderTarget, "new throughput value passed to qxcodec_encoder_update_meter_throughput() is zero!");
    return;
  }
  if (encoder == nullptr) {
    log::warn(kEncoderTarget, "Encoder pointer passed to qxcodec_encoder_update_meter_throughput() is null!");
    return;
  }
  // Written straight into the cell that the builder was given, without a call to the engine.
  encoder->metered_throughput->store(bytes_per_second);
}

extern "C" SORVIK_EXPORT void qxcodec_encoder_update_frame_info(Encoder* encoder, const FrameFormat* frame_format) {
  if (encoder == nullptr) {
    log::warn(kEncoderTarget, "Encoder pointer passed to qxcodec_encoder_update_frame_info() is null!");
    return;
  }
  if (frame_format == nullptr) {
    log::warn(kEncoderTarget, "FrameFormat pointer passed to qxcodec_encoder_update_frame_info() is null!");
    return;
  }
  const frame::FrameFormat format = sorvik_codec_capi::to_engine(*frame_format);
  // The engine and the handle's copy must change together. If the copy kept an old width of 1280,
  // a full 1920-wide rectangle would be refused after the frame had grown.
  encoder->engine.update_frame_size(format);
  encoder->frame = format;
}

extern "C" SORVIK_EXPORT void qxcodec_encoder_save_buffer_to_png(Encoder* encoder, const char* path) {
  if (encoder == nullptr) {
    log::warn(kEncoderTarget, "Encoder pointer passed to qxcodec_encoder_save_buffer_to_png() is null!");
    return;
  }
  if (path == nullptr) {
    log::warn(kEncoderTarget, "path passed to qxcodec_encoder_save_buffer_to_png() is null!");
    return;
  }
  // A hook kept for callers; it writes nothing.
}
