/*
 * Forwards the display stream's codec calls to the exported C functions and translates between the
 * C++ and C forms of the arguments. Structures are copied into locals for the length of one call,
 * and optional pointers that are null stay null on the other side. Nothing is kept between calls.
 */
#include "framework/GPU/exported_encoder_functions.h"

#include "sorvik/qxcodec.h"

namespace framework::gpu {

namespace {
::FrameFormat to_c(const FrameFormat& f) {
  return ::FrameFormat{f.width, f.height, f.bytes_per_pixel, f.bytes_per_row, f.aligned};
}
}  // namespace

// Fills the caller's structure and returns that same pointer, so `format` must not be null and
// nothing is allocated. Any non-zero `aligned` counts as true.
FrameFormat* ExportedEncoderFunctions::frame_format_new(FrameFormat* format, std::uint64_t width, std::uint64_t height,
                                                        std::int32_t aligned) {
  const ::FrameFormat f = qxcodec_frame_format_new(width, height, aligned != 0);
  *format = FrameFormat{f.width, f.height, f.bytes_per_pixel, f.bytes_per_row, f.aligned};
  return format;
}

std::int32_t ExportedEncoderFunctions::encoder_submit_frame_from_subrect(
    Encoder* encoder, const std::uint8_t* pixels, const FrameFormat* format, std::uint32_t tilesX,
    std::uint32_t tilesY, const std::uint32_t* flags, std::int32_t tileX, std::int32_t tileY, std::uint64_t width,
    std::uint64_t height, const std::uint32_t* cursor) {
  ::FrameFormat c_format{};
  // The C copies live on this stack frame, so the pointers passed below are valid only until the
  // call returns.
  if (format != nullptr) c_format = to_c(*format);
  ::CursorPosition position{};
  // Reads exactly two words, x then y.
  if (cursor != nullptr) position = ::CursorPosition{cursor[0], cursor[1]};
  // A negative tile position becomes one far outside any frame, which the encoder refuses.
  return qxcodec_encoder_submit_frame_from_subrect(encoder, pixels, format != nullptr ? &c_format : nullptr, tilesX,
                                                   tilesY, flags, static_cast<size_t>(tileX),
                                                   static_cast<size_t>(tileY), width, height,
                                                   cursor != nullptr ? &position : nullptr);
}

void ExportedEncoderFunctions::encoder_analysis_pulse(Encoder* encoder) { qxcodec_encoder_analysis_pulse(encoder); }

std::uint64_t ExportedEncoderFunctions::pixel_to_tile_offset(std::uint64_t pixel) {
  return qxcodec_pixel_to_tile_offset(pixel);
}

}  // namespace framework::gpu
