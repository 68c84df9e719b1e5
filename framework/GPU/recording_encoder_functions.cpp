/*
 * Turns each submission into a self-contained record and notes submissions and pulses in one
 * shared call list, so their relative order can be checked. One mutex guards both lists, and
 * readers receive copies that later calls cannot change.
 */
#include "framework/GPU/recording_encoder_functions.h"

#include <algorithm>

namespace framework::gpu {

FrameFormat* RecordingEncoderFunctions::frame_format_new(FrameFormat* format, std::uint64_t width,
                                                         std::uint64_t height, std::int32_t aligned) {
  *format = FrameFormat::bgra(width, height, aligned != 0);
  return format;
}

std::int32_t RecordingEncoderFunctions::encoder_submit_frame_from_subrect(
    Encoder* encoder, const std::uint8_t* pixels, const FrameFormat* format, std::uint32_t tilesX,
    std::uint32_t tilesY, const std::uint32_t* flags, std::int32_t tileX, std::int32_t tileY, std::uint64_t width,
    std::uint64_t height, const std::uint32_t* cursor) {
  // The record is filled before the lock is taken, so copying a large picture does not hold up
  // readers.
  Submission s;
  s.encoder = encoder;
  s.format = *format;
  // Whole rows are copied, padding included, so the source must be readable for the full stride of
  // its last row.
  s.pixels.assign(pixels, pixels + format->bytes_per_row * format->height);
  s.tilesX = tilesX;
  s.tilesY = tilesY;
  // Widening tilesX first keeps the product from wrapping at 32 bits. Null flags leave the vector
  // empty.
  if (flags != nullptr) s.flags.assign(flags, flags + std::size_t{tilesX} * tilesY);
  s.tileX = tileX;
  s.tileY = tileY;
  s.width = width;
  s.height = height;
  if (cursor != nullptr) s.cursor = std::pair{cursor[0], cursor[1]};
  std::lock_guard lock(mutex_);
  submissions_.push_back(std::move(s));
  calls_.push_back(Call::Submit);
  return 0;
}

void RecordingEncoderFunctions::encoder_analysis_pulse(Encoder*) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call::Pulse);
}

std::vector<RecordingEncoderFunctions::Submission> RecordingEncoderFunctions::submissions() const {
  std::lock_guard lock(mutex_);
  return submissions_;
}

std::vector<RecordingEncoderFunctions::Call> RecordingEncoderFunctions::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t RecordingEncoderFunctions::pulses() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), Call::Pulse));
}

}  // namespace framework::gpu
