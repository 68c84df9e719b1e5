// The tablet's picture in `tablet-sim video`: the codec's decoder, through its C functions, fed
// with the compressed tiles (message type 255) and stream segments (type 10) of channel 5; each
// picture it announces is copied into one BGRA buffer, which can be written as a PNG file. Used
// from one thread, but for `frames`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sorvik/qxcodec.h"
#include "video_lag.h"

namespace tablet_sim {

class VideoPicture {
 public:
  // A decoder for pictures of width × height pixels with the built-in tables; none when the codec
  // refuses that size.
  static std::unique_ptr<VideoPicture> create(std::size_t width, std::size_t height);
  ~VideoPicture();
  VideoPicture(const VideoPicture&) = delete;
  VideoPicture& operator=(const VideoPicture&) = delete;

  std::size_t width() const { return format_.width; }
  std::size_t height() const { return format_.height; }
  // A new sequence from a later handshake (its size and first frame id): the picture starts black again.
  void resize(std::size_t width, std::size_t height, std::uint32_t starting_frame_id = 0);

  // One whole frame's tiles in one call, so the decoder pastes them on its pool.
  void push_tiles(std::span<const std::vector<std::uint8_t>> tiles);
  // The decoder's text when it refused the segment.
  std::expected<void, std::string> push_stream(std::span<const std::uint8_t> segment);

  // Pictures announced so far; from any thread.
  std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }
  // Each picture's time strip goes to `lags` (none: not read).
  void measure_lag(LagTally* lags) { lags_ = lags; }
  // A picture arrived that is not written yet.
  bool unsaved() const { return unsaved_; }
  // Writes the latest picture to `path`, replacing it whole; a failure is logged.
  void save_png(const std::string& path);

 private:
  VideoPicture(FrameFormat format, qxcodec_decoder_t* decoder);
  static void on_ready(qxcodec_decoder_t* decoder, void* self);

  FrameFormat format_;
  qxcodec_decoder_t* decoder_;
  std::vector<std::uint8_t> picture_;
  std::atomic<std::uint64_t> frames_{0};
  LagTally* lags_ = nullptr;
  bool unsaved_ = false;
};

}  // namespace tablet_sim
