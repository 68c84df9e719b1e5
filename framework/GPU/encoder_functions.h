// The four codec functions the display stream calls, behind one interface so that the stream can
// be driven by a recording fake until the codec's exported functions are bound. The encoder is
// the codec's opaque object; the stream only borrows its handle. Called on the stream's tick
// thread under its frame mutex; implementations need not be thread-safe beyond that.
#pragma once

#include <cstdint>

#include "sorvik_codec/frame/frame_format.h"

struct Encoder;

namespace framework::gpu {

using FrameFormat = sorvik_codec::frame::FrameFormat;

class EncoderFunctions {
 public:
  virtual ~EncoderFunctions() = default;
  virtual FrameFormat* frame_format_new(FrameFormat* format, std::uint64_t width, std::uint64_t height,
                                        std::int32_t aligned) = 0;
  // `flags` is one word per tile of the whole frame, row-major; `cursor` is x then y, or null.
  virtual std::int32_t encoder_submit_frame_from_subrect(Encoder* encoder, const std::uint8_t* pixels,
                                                         const FrameFormat* format, std::uint32_t tilesX,
                                                         std::uint32_t tilesY, const std::uint32_t* flags,
                                                         std::int32_t tileX, std::int32_t tileY,
                                                         std::uint64_t width, std::uint64_t height,
                                                         const std::uint32_t* cursor) = 0;
  virtual void encoder_analysis_pulse(Encoder* encoder) = 0;
  virtual std::uint64_t pixel_to_tile_offset(std::uint64_t pixel) = 0;
};

}  // namespace framework::gpu
