// A recording stand-in for the codec functions: every submission is kept with copies of its
// pixels and flags, every pulse counted; the format and tile functions compute as the codec does.
// Safe to read from a test thread while the stream's tick thread calls it.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "framework/GPU/encoder_functions.h"

namespace framework::gpu {

class RecordingEncoderFunctions final : public EncoderFunctions {
 public:
  struct Submission {
    Encoder* encoder = nullptr;
    std::vector<std::uint8_t> pixels;  // format.bytes_per_row × format.height bytes
    FrameFormat format;
    std::uint32_t tilesX = 0, tilesY = 0;
    std::vector<std::uint32_t> flags;  // tilesX × tilesY words
    std::int32_t tileX = 0, tileY = 0;
    std::uint64_t width = 0, height = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> cursor;
  };
  // One entry per encoder call, in order.
  enum class Call { Submit, Pulse };

  FrameFormat* frame_format_new(FrameFormat* format, std::uint64_t width, std::uint64_t height,
                                std::int32_t aligned) override;
  std::int32_t encoder_submit_frame_from_subrect(Encoder* encoder, const std::uint8_t* pixels,
                                                 const FrameFormat* format, std::uint32_t tilesX,
                                                 std::uint32_t tilesY, const std::uint32_t* flags,
                                                 std::int32_t tileX, std::int32_t tileY, std::uint64_t width,
                                                 std::uint64_t height, const std::uint32_t* cursor) override;
  void encoder_analysis_pulse(Encoder* encoder) override;
  std::uint64_t pixel_to_tile_offset(std::uint64_t pixel) override { return pixel >> 6; }

  std::vector<Submission> submissions() const;
  std::vector<Call> calls() const;
  std::size_t pulses() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Submission> submissions_;
  std::vector<Call> calls_;
};

}  // namespace framework::gpu
