// tablet-sim's video decoding hand-over: frames cut from the incoming parts, the bounded queue that
// drops its oldest frame, and the picture lag read from the moving picture's time strip.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "video_lag.h"
#include "video_queue.h"

namespace tablet_sim {
namespace {

using namespace std::chrono_literals;
using Kind = VideoFrame::Kind;

// Builds a nine-byte tile: the top bit of the first byte marks the end of the frame, and bytes 4
// to 7 hold the frame number with the lowest byte first. Frame 5 gives 5, 0, 0, 0 there.
VideoBytes tile(std::uint32_t frame, bool eof, std::uint8_t x = 0) {
  return {static_cast<std::uint8_t>(eof ? 0x80 : 0x00), x, 0, 3, static_cast<std::uint8_t>(frame),
          static_cast<std::uint8_t>(frame >> 8), static_cast<std::uint8_t>(frame >> 16),
          static_cast<std::uint8_t>(frame >> 24), 0xAB};
}

// Here the frame number comes first and with its highest byte first, the reverse of a tile. Frame
// 7 gives 0, 0, 0, 7, followed by the segment's number and the total.
VideoBytes segment(std::uint32_t frame, std::uint8_t number, std::uint8_t total) {
  return {static_cast<std::uint8_t>(frame >> 24), static_cast<std::uint8_t>(frame >> 16),
          static_cast<std::uint8_t>(frame >> 8), static_cast<std::uint8_t>(frame), number, total, 0, 0xCD};
}

struct Part {
  Kind kind;
  VideoBytes bytes;
};

// (kind, number of parts) of each frame, in order.
std::vector<std::pair<Kind, std::size_t>> frames_of(const std::vector<Part>& parts, bool finish) {
  // The largest case is four tiles of nine bytes, 36 in all, so the limit of 100 never drops a
  // frame and the result depends on the framer alone.
  VideoQueue queue(100);
  VideoFramer framer(queue);
  for (const auto& p : parts) p.kind == Kind::Tiles ? framer.add_tile(p.bytes) : framer.add_segment(p.bytes);
  if (finish) framer.finish();
  // A closed queue still hands out what it holds, so the loop below sees each frame that was
  // pushed. Parts still gathering in the framer were never pushed and do not show up.
  queue.close();
  std::vector<std::pair<Kind, std::size_t>> out;
  while (auto work = queue.pop(0ms)) {
    const auto& frame = std::get<VideoFrame>(*work);
    out.emplace_back(frame.kind, frame.parts.size());
  }
  return out;
}

TEST(TabletSimVideoFramer, PartsGatherIntoWholeFrames) {
  const auto T = Kind::Tiles;
  const auto S = Kind::Stream;
  struct Case {
    std::string what;
    std::vector<Part> parts;
    bool finish;
    std::vector<std::pair<Kind, std::size_t>> frames;
  };
  // In the first case the tile of frame 6 is missing from the result because finish is false and
  // nothing ended its frame. The second case does finish, so the two tiles of frame 6 come out
  // together.
  const std::vector<Case> cases = {
      {"an end-of-frame tile ends its frame", {{T, tile(5, false)}, {T, tile(5, false, 1)}, {T, tile(5, true, 2)}, {T, tile(6, false)}},
       false, {{T, 3}}},
      {"a tile of the next frame ends the one at hand", {{T, tile(5, false)}, {T, tile(6, false)}, {T, tile(6, false, 1)}}, true,
       {{T, 1}, {T, 2}}},
      {"nothing more to add ends a frame without its end tile", {{T, tile(5, false)}, {T, tile(5, false, 1)}}, true, {{T, 2}}},
      {"an encoded frame's segments, then a render marker",
       {{S, segment(7, 0, 3)}, {S, segment(7, 1, 3)}, {S, segment(7, 2, 3)}, {S, segment(0, 0, 1)}}, false, {{S, 3}, {S, 1}}},
      {"a segment ends the tiles before it", {{T, tile(5, false)}, {S, segment(0, 0, 1)}}, false, {{T, 1}, {S, 1}}},
      {"a part too short for its header stays with the frame at hand", {{T, tile(5, false)}, {T, {0x80, 1}}, {T, tile(5, true)}},
       false, {{T, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frames_of(c.parts, c.finish), c.frames);
  }
}

TEST(TabletSimVideoQueue, AFullQueueDropsItsOldestFramesAndKeepsSizes) {
  VideoQueue queue(10);
  // Each byte of a frame holds its mark, so the first byte tells later which frames survived.
  auto frame = [](std::uint8_t mark, std::size_t bytes) { return VideoFrame{Kind::Tiles, {VideoBytes(bytes, mark)}}; };
  queue.push(frame(1, 4));
  queue.push(NewSize{640, 480});
  queue.push(frame(2, 3));
  queue.push(frame(3, 3));  // 10 bytes: all fit
  // With 5 more bytes the queue would hold 15. Dropping frame 1 leaves 11, still over 10, so frame
  // 2 goes too and 8 remain. The new size is older than frame 2 but stays, as a lost size would
  // leave later frames decoded at the wrong one.
  queue.push(frame(4, 5));  // pushes frames 1 and 2 out
  EXPECT_EQ(queue.frames_pushed(), 4u);
  EXPECT_EQ(queue.frames_dropped(), 2u);
  std::vector<std::string> seen;
  while (auto work = queue.pop(0ms)) {
    if (const auto* size = std::get_if<NewSize>(&*work)) {
      seen.push_back("size " + std::to_string(size->width));
    } else {
      seen.push_back("frame " + std::to_string(std::get<VideoFrame>(*work).parts[0][0]));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"size 640", "frame 3", "frame 4"}));
  // The queue has been emptied, so a frame of exactly the limit fits without a drop.
  queue.push(frame(5, 10));
  EXPECT_EQ(queue.frames_dropped(), 2u) << "what was taken no longer counts";
  queue.close();
  // Frame 5 was pushed before the close and can still be taken; frame 6 came after it and is
  // ignored.
  queue.push(frame(6, 1));
  ASSERT_TRUE(queue.pop(0ms));
  EXPECT_FALSE(queue.pop(0ms)) << "a closed queue takes nothing more";
}

// A BGRA picture with the strip drawn as the moving picture draws it, grey levels a little off.
std::vector<std::uint8_t> picture_with_strip(std::size_t width, std::size_t height, std::uint32_t stamp, bool marker) {
  std::vector<std::uint8_t> bgra(width * height * 4, 90);
  // Paints square i from the top left, with the same level in all four channels. It checks no
  // bounds, so the picture must be at least kStripBits + 2 squares wide and one square high.
  auto square = [&](std::size_t i, bool white) {
    for (std::size_t y = 0; y < kStripSquare; ++y) {
      for (std::size_t x = i * kStripSquare; x < (i + 1) * kStripSquare; ++x) {
        for (int c = 0; c < 4; ++c) bgra[(y * width + x) * 4 + c] = white ? 236 : 18;
      }
    }
  };
  // The lowest bit is leftmost. The stamp's last byte 0x17 is binary 00010111, so squares 0, 1, 2
  // and 4 are white and square 3 is black.
  for (std::size_t bit = 0; bit < kStripBits; ++bit) square(bit, (stamp >> bit) & 1);
  square(kStripBits, marker);
  square(kStripBits + 1, false);
  return bgra;
}

TEST(TabletSimVideoLag, TheStripIsReadOnlyWhereItIsDrawn) {
  const std::uint32_t stamp = 0xC0FFEE17;
  EXPECT_EQ(read_time_strip(picture_with_strip(640, 64, stamp, true), 640 * 4, 640, 64), stamp);
  EXPECT_EQ(read_time_strip(picture_with_strip(640, 64, stamp, false), 640 * 4, 640, 64), std::nullopt)
      << "without its marker a picture carries no stamp";
  EXPECT_EQ(read_time_strip(std::vector<std::uint8_t>(500 * 16 * 4, 255), 500 * 4, 500, 16), std::nullopt)
      << "narrower than the strip";
}

TEST(TabletSimVideoLag, EachNewStampCountsOnceWithinAMinute) {
  LagTally lags;
  lags.add(1000, 1100);
  lags.add(1000, 1900);  // the same drawing shown again
  lags.add(1200, 1500);
  lags.add(2000, 1990);  // from the future
  lags.add(10, 70'011);  // over a minute old
  lags.add(0xFFFF'FF00u, 0x40);  // across the clock's wrap: 320 ms
  lags.add(1300, 1350);
  // The lags that count are 100, 300, 320 and 50 ms. Sorted they are 50, 100, 300, 320, and for an
  // even count the median is the upper middle one, 300.
  const auto window = lags.take_window();
  EXPECT_EQ(window.pictures, 4u);
  EXPECT_EQ(window.median, 300);
  EXPECT_EQ(window.p90, 320);
  // Taking the window empties it, while the totals for the whole run remain.
  EXPECT_EQ(lags.take_window().pictures, 0u);
  EXPECT_EQ(lags.whole().pictures, 4u);
}

}  // namespace
}  // namespace tablet_sim
