// The receiving-side decoder for C callers: the handle is the engine's Decoder itself.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/videotoolbox/libavcodec_decompression_sessions.h"
#include "sorvik_codec_capi/decoder_sessions.h"
#include "sorvik/qxcodec.h"
#include "sorvik_codec/decoder/decoder.h"
#include "sorvik_codec/h264/h264_frame_segment.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_utils/log.h"

namespace {

constexpr std::string_view kTarget = "sorvik_codec_capi::decoder";
namespace log = sorvik_utils::log;
using sorvik_codec::decoder::Decoder;
using sorvik_codec::tiles::debug_tile_util::DebugOverlayConfig;

// The handle is the Decoder's own address under another type, with no wrapper between, so only
// pointers that came from qxcodec_decoder_new() may be passed. Null stays null through the cast.
Decoder* engine(qxcodec_decoder_t* handle) { return reinterpret_cast<Decoder*>(handle); }

// The braces fill the engine's struct by position, so a change to the order of its fields must be
// matched here.
sorvik_codec::frame::FrameFormat to_engine(const FrameFormat& f) {
  return {f.width, f.height, f.bytes_per_pixel, f.bytes_per_row, f.aligned};
}

// A format whose rows cannot hold its width would have tile copies run past the end of a row.
bool usable(const FrameFormat& f) {
  // Dividing the row instead of multiplying the width keeps a huge width from overflowing the
  // test. At 4 bytes per pixel, a row of 399 bytes holds 99 whole pixels, so a width of 100 is
  // refused, while 400 bytes pass. Height plays no part.
  return f.bytes_per_pixel == sorvik_codec::frame::kBytesPerPixel && f.bytes_per_row > 0 &&
         f.bytes_per_row / sorvik_codec::frame::kBytesPerPixel >= f.width;
}

// Borrowed, never deleted here. It is a plain pointer with no lock, so it must not change while
// another thread is reading it.
platform::videotoolbox::DecompressionSessions* installed_sessions = nullptr;

}  // namespace

namespace sorvik_codec_capi {

platform::videotoolbox::DecompressionSessions& decoder_sessions() {
  // Built once, on the first call, even if another facility is installed at that time. It is never
  // deleted, so references to it stay valid while other static objects are destroyed at exit. The
  // choice on the next line is made afresh on each call.
  static auto* const libavcodec = new platform::videotoolbox::LibavcodecDecompressionSessions();
  return installed_sessions != nullptr ? *installed_sessions : *libavcodec;
}

void set_decoder_sessions(platform::videotoolbox::DecompressionSessions* sessions) { installed_sessions = sessions; }

}  // namespace sorvik_codec_capi

namespace {

// Returns true when the pointer is null, so callers can chain checks with || and return early. The
// chain stops at the first null, which means one warning per call even if several arguments are
// null.
bool null_warned(const void* pointer, std::string_view text) {
  if (pointer != nullptr) return false;
  log::warn(kTarget, "{}", text);
  return true;
}

}  // namespace

// Returns a handle the caller owns, or null after a warning when the format is null or unusable or
// the tables fail to load. Everything is checked before the Decoder is built, so a failure leaves
// nothing to free.
extern "C" SORVIK_EXPORT qxcodec_decoder_t* qxcodec_decoder_new(const FrameFormat* frame_format,
                                                               const char* qtable_path, uint8_t debug_overlay_flags,
                                                               bool multi_codec) {
  if (null_warned(frame_format, "FrameFormat pointer passed to qxcodec_decoder_new() is null!")) return nullptr;
  // Copied once, so the values that are checked are the ones the decoder is built from.
  const FrameFormat format = *frame_format;
  if (!usable(format)) {
    log::warn(kTarget, "FrameFormat passed to qxcodec_decoder_new() is unusable: {}", to_engine(format).debug());
    return nullptr;
  }
  auto tables = sorvik_codec::qtables::get_qtable_from_path(qtable_path);
  if (!tables) {
    log::warn(kTarget, "Qtables passed to qxcodec_decoder_new() could not be loaded: {}", tables.error().to_string());
    return nullptr;
  }
  // The session facility is picked at this moment; a later set_decoder_sessions() call affects
  // only decoders made after it.
  auto decoder = std::make_unique<Decoder>(to_engine(format), std::move(*tables), DebugOverlayConfig{debug_overlay_flags},
                                           multi_codec, sorvik_codec_capi::decoder_sessions());
  // release() gives up ownership without deleting; from here on only qxcodec_decoder_free() ends
  // the decoder's life.
  return reinterpret_cast<qxcodec_decoder_t*>(decoder.release());
}

// The cast back to Decoder is what makes delete run the right destructor. A null handle is a
// no-op, so no check is needed.
extern "C" SORVIK_EXPORT void qxcodec_decoder_free(qxcodec_decoder_t* decoder) { delete engine(decoder); }

// Unlike the void functions here, which can only log, this one reports bad arguments and decoding
// errors in its result.
extern "C" SORVIK_EXPORT SorvikResult qxcodec_decoder_push_stream_message(qxcodec_decoder_t* decoder,
                                                                          const uint8_t* stream_message, size_t len) {
  if (decoder == nullptr) return sorvik_ffi_core::invalid_argument("decoder");
  if (stream_message == nullptr) return sorvik_ffi_core::invalid_argument("stream_message");
  // Checked before the segment is made, so the header is known to be there. A message of exactly
  // the header size, with no payload, passes.
  if (len < sorvik_codec::h264::kSegmentHeaderSize) {
    return sorvik_ffi_core::make_result(SorvikResultInvalidArgument, "stream_message is shorter than a segment header");
  }
  auto segment = sorvik_codec::h264::H264EncodedFrameBytesSegment::copy_of(std::span(stream_message, len));
  if (auto processed = engine(decoder)->process_h264_segment(std::move(segment)); !processed) {
    return sorvik_ffi_core::unexpected("Error processing h264 segment: " + std::string(processed.error().display()));
  }
  return sorvik_ffi_core::success();
}

// Both arrays must hold count entries, tiles[i] pairing with lengths[i]. The tiles reach the
// decoder as one batch, in the caller's order.
extern "C" SORVIK_EXPORT void qxcodec_decoder_push_tiles(qxcodec_decoder_t* decoder, const uint8_t* const* tiles,
                                                         const size_t* lengths, size_t count) {
  if (null_warned(decoder, "Decoder pointer passed to qxcodec_decoder_push_tiles() is null!") ||
      null_warned(tiles, "CompressedTile array pointer passed to qxcodec_decoder_push_tiles() is null!") ||
      null_warned(lengths, "CompressedTile lengths array pointer passed to qxcodec_decoder_push_tiles() is null!")) {
    return;
  }
  if (count == 0) {
    log::warn(kTarget, "CompressedTile array length passed to qxcodec_decoder_push_tiles() is zero!");
    return;
  }
  std::vector<sorvik_codec::tiles::compressed_tile::CompressedTile> batch;
  batch.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    batch.push_back(sorvik_codec::tiles::compressed_tile::CompressedTile::copy_of(std::span(tiles[i], lengths[i])));
  }
  engine(decoder)->push_tiles(std::move(batch));
}

// A null callback is refused and leaves the current one in place; clearing it is the job of
// qxcodec_decoder_reset_callback().
extern "C" SORVIK_EXPORT void qxcodec_decoder_set_callback(qxcodec_decoder_t* decoder,
                                                           qxcodec_decoder_callback_t callback, void* user_data) {
  if (null_warned(decoder, "Decoder pointer passed to qxcodec_decoder_set_callback() is null!") ||
      null_warned(reinterpret_cast<const void*>(callback),
                  "callback fn pointer passed to qxcodec_decoder_set_callback() is null!")) {
    return;
  }
  // The lambda captures the function pointer by value, so it stays usable after this call returns.
  // The Decoder's address is cast back to the handle type, giving the C callback the same handle
  // that qxcodec_decoder_new() returned. user_data is passed on untouched, so the caller must keep
  // what it points to alive while the callback may run.
  engine(decoder)->set_callback(
      [callback](Decoder& d, void* data) { callback(reinterpret_cast<qxcodec_decoder_t*>(&d), data); }, user_data);
}

extern "C" SORVIK_EXPORT void qxcodec_decoder_reset_callback(qxcodec_decoder_t* decoder) {
  if (null_warned(decoder, "Decoder pointer passed to qxcodec_decoder_reset_callback() is null!")) return;
  engine(decoder)->reset_callback();
}

extern "C" SORVIK_EXPORT void qxcodec_decoder_set_num_threads(qxcodec_decoder_t* decoder, size_t num_threads) {
  if (null_warned(decoder, "Decoder pointer passed to qxcodec_decoder_set_num_threads() is null!")) return;
  // Zero is turned away before it reaches the engine, so the earlier setting stays.
  if (num_threads == 0) {
    log::warn(kTarget, "Number of threads passed to qxcodec_decoder_set_num_threads() is zero!");
    return;
  }
  engine(decoder)->set_num_threads(num_threads);
}

extern "C" SORVIK_EXPORT void qxcodec_decoder_update_frame_info(qxcodec_decoder_t* decoder,
                                                                const FrameFormat* frame_format,
                                                                uint32_t starting_frame_id,
                                                                uint8_t debug_overlay_flags) {
  if (null_warned(decoder, "Decoder pointer passed to qxcodec_decoder_update_frame_info() is null!") ||
      null_warned(frame_format, "FrameFormat pointer passed to qxcodec_decoder_update_frame_info() is null!")) {
    return;
  }
  // Same copy and test as at creation. A refused format returns before the engine is told
  // anything, so the format, starting frame id and overlay flags change together or not at all.
  const FrameFormat format = *frame_format;
  if (!usable(format)) {
    log::warn(kTarget, "FrameFormat passed to qxcodec_decoder_update_frame_info() is unusable: {}",
              to_engine(format).debug());
    return;
  }
  engine(decoder)->update_frame_format(to_engine(format), starting_frame_id, DebugOverlayConfig{debug_overlay_flags});
}

extern "C" SORVIK_EXPORT void qxcodec_decoder_copy_to_target(qxcodec_decoder_t* decoder, uint8_t* target,
                                                             const FrameFormat* frame_format) {
  if (null_warned(decoder, "Decoder pointer passed to qxcodec_decoder_copy_to_target() is null!") ||
      null_warned(target, "target pointer passed to qxcodec_decoder_copy_to_target() is null!") ||
      null_warned(frame_format, "FrameFormat pointer passed to qxcodec_decoder_copy_to_target() is zero!")) {
    return;
  }
  const auto format = to_engine(*frame_format);
  // The format describes the target buffer, and the span's length comes from it alone. The caller
  // must therefore provide at least total_size() writable bytes at target.
  engine(decoder)->copy_to_target(std::span(target, format.total_size()), format);
}
