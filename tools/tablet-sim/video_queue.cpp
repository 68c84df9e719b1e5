/*
 * Gathers compressed tiles and stream segments into whole frames and passes them from one thread
 * to another through a queue bounded in bytes. The framer reads just enough of a part's header to
 * learn its frame id and whether it is the last, then pushes the gathered frame. A mutex guards
 * the queue and its counters; the framer has no lock, so one thread must feed it.
 */
#include "video_queue.h"

#include <utility>

namespace tablet_sim {

namespace {

// A tile: byte 0 bit 7 ends its frame; bytes 4 to 7 hold the frame id, little-endian.
constexpr std::size_t kTileHeaderSize = 8;
constexpr std::uint8_t kEndOfFrame = 0x80;
// A stream segment: the frame id (big-endian), the segment's number, the frame's segment count.
constexpr std::size_t kSegmentHeaderSize = 7;

}  // namespace

namespace {

std::size_t bytes_of(const VideoWork& work) {
  const auto* frame = std::get_if<VideoFrame>(&work);
  if (!frame) return 0;
  std::size_t bytes = 0;
  for (const auto& part : frame->parts) bytes += part.size();
  return bytes;
}

}  // namespace

void VideoQueue::push(VideoWork work) {
  const bool frame = std::holds_alternative<VideoFrame>(work);
  const std::size_t bytes = bytes_of(work);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (frame) {
      ++pushed_;
      // Drops from the oldest end until the new frame fits, stepping over size changes. With
      // capacity 100, frames of 40, 30 and 20 bytes queued and 50 arriving, only the 40 goes (50 +
      // 50 fits). A frame larger than the whole capacity drops every queued frame and is still
      // queued itself.
      for (auto it = queue_.begin(); bytes_ + bytes > capacity_ && it != queue_.end();) {
        if (!std::holds_alternative<VideoFrame>(*it)) {
          ++it;
          continue;
        }
        bytes_ -= bytes_of(*it);
        it = queue_.erase(it);
        ++dropped_;
      }
      bytes_ += bytes;
    }
    queue_.push_back(std::move(work));
  }
  ready_.notify_one();
}

std::optional<VideoWork> VideoQueue::pop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Closing discards nothing: queued work is still handed out, and only an empty queue gives none
  // at once.
  ready_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  VideoWork work = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= bytes_of(work);
  return work;
}

void VideoQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool VideoQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::uint64_t VideoQueue::frames_pushed() const {
  std::lock_guard lock(mutex_);
  return pushed_;
}

std::uint64_t VideoQueue::frames_dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void VideoFramer::add_tile(std::span<const std::uint8_t> tile) {
  if (tile.size() < kTileHeaderSize) return add(VideoFrame::Kind::Tiles, std::nullopt, tile, false);
  const std::uint32_t id = static_cast<std::uint32_t>(tile[4]) | static_cast<std::uint32_t>(tile[5]) << 8 |
                           static_cast<std::uint32_t>(tile[6]) << 16 | static_cast<std::uint32_t>(tile[7]) << 24;
  add(VideoFrame::Kind::Tiles, id, tile, (tile[0] & kEndOfFrame) != 0);
}

void VideoFramer::add_segment(std::span<const std::uint8_t> segment) {
  if (segment.size() < kSegmentHeaderSize) return add(VideoFrame::Kind::Stream, std::nullopt, segment, false);
  const std::uint32_t id = static_cast<std::uint32_t>(segment[0]) << 24 | static_cast<std::uint32_t>(segment[1]) << 16 |
                           static_cast<std::uint32_t>(segment[2]) << 8 | static_cast<std::uint32_t>(segment[3]);
  // Segment numbers count from 0, so number 2 of 3 is the last (3 >= 3). The sum is an int, so 255
  // + 1 gives 256 and does not wrap.
  add(VideoFrame::Kind::Stream, id, segment, segment[4] + 1 >= segment[5]);
}

void VideoFramer::add(VideoFrame::Kind kind, std::optional<std::uint32_t> frame_id, std::span<const std::uint8_t> part,
                      bool last) {
  // A part without an id splits the frame only when its kind differs. finish() must run before the
  // new id is stored, because it clears the id.
  if (!current_.parts.empty() && (current_.kind != kind || (frame_id && frame_id_ && *frame_id != *frame_id_))) finish();
  current_.kind = kind;
  if (frame_id) frame_id_ = frame_id;
  current_.parts.emplace_back(part.begin(), part.end());
  if (last) finish();
}

void VideoFramer::finish() {
  frame_id_.reset();
  if (current_.parts.empty()) return;
  queue_.push(std::exchange(current_, {}));
}

}  // namespace tablet_sim
