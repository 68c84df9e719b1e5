// What `tablet-sim video` hands from its receiving thread to its decoding thread: whole frames
// (the compressed tiles of one frame, or the stream segments of one encoded frame) and new picture
// sizes, in arrival order. The queue holds frames of at most `capacity` bytes; a frame beyond that
// pushes out the oldest ones, counted, so a decoder slower than the link falls behind by a bounded
// amount. A new size is never pushed out. Safe between one pushing and one popping thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace tablet_sim {

using VideoBytes = std::vector<std::uint8_t>;

struct VideoFrame {
  enum class Kind : std::uint8_t { Tiles, Stream };
  Kind kind = Kind::Tiles;
  std::vector<VideoBytes> parts;
};
struct NewSize {
  std::size_t width = 0;
  std::size_t height = 0;
  std::uint32_t starting_frame_id = 0;  // of the sequence the handshake announces
};
using VideoWork = std::variant<VideoFrame, NewSize>;

class VideoQueue {
 public:
  explicit VideoQueue(std::size_t capacity_bytes) : capacity_(capacity_bytes) {}

  void push(VideoWork work);
  // The oldest work; none when `wait` passed without any, or once closed and empty.
  std::optional<VideoWork> pop(std::chrono::milliseconds wait);
  // Wakes the popping thread; later pushes are ignored.
  void close();
  bool closed() const;

  std::uint64_t frames_pushed() const;
  // Frames pushed out before the decoder saw them.
  std::uint64_t frames_dropped() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<VideoWork> queue_;
  std::size_t bytes_ = 0;  // of the frames queued
  std::uint64_t pushed_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
};

// Gathers the incoming tiles and stream segments into whole frames for the queue. A frame ends
// with its end-of-frame tile or its last segment, at a part of another frame or kind, or where the
// caller has nothing more to add (`finish`).
class VideoFramer {
 public:
  explicit VideoFramer(VideoQueue& queue) : queue_(queue) {}
  void add_tile(std::span<const std::uint8_t> tile);
  void add_segment(std::span<const std::uint8_t> segment);
  void finish();

 private:
  // A part too short for its header joins the frame at hand, for the decoder to judge.
  void add(VideoFrame::Kind kind, std::optional<std::uint32_t> frame_id, std::span<const std::uint8_t> part, bool last);

  VideoQueue& queue_;
  VideoFrame current_;
  std::optional<std::uint32_t> frame_id_;
};

}  // namespace tablet_sim
