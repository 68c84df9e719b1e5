// The codec functions of the display stream, bound to the library's exported qxcodec_* functions.
#pragma once

#include "framework/GPU/encoder_functions.h"

namespace framework::gpu {

// Has no fields, so one instance can be shared by several owners; display_stream_exports.cpp hands
// it over in a shared pointer.
class ExportedEncoderFunctions final : public EncoderFunctions {
 public:
  // `format` is both the output and the return value; it must point to writable storage.
  FrameFormat* frame_format_new(FrameFormat* format, std::uint64_t width, std::uint64_t height,
                                std::int32_t aligned) override;
  // `format` and `cursor` may be null and are then passed on as null; otherwise they are read
  // during the call only.
  std::int32_t encoder_submit_frame_from_subrect(Encoder* encoder, const std::uint8_t* pixels,
                                                 const FrameFormat* format, std::uint32_t tilesX,
                                                 std::uint32_t tilesY, const std::uint32_t* flags,
                                                 std::int32_t tileX, std::int32_t tileY, std::uint64_t width,
                                                 std::uint64_t height, const std::uint32_t* cursor) override;
  void encoder_analysis_pulse(Encoder* encoder) override;
  std::uint64_t pixel_to_tile_offset(std::uint64_t pixel) override;
};

}  // namespace framework::gpu
