// Input: segments, each preceded by a 2-byte little-endian length, as a peer's messages would
// carry them. Each one is parsed and written back; whatever reassembles into a frame is cut into
// segments again and reassembles into the same frame.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_codec/h264/h264_frame.h"
#include "sorvik_codec/h264/h264_frame_segment.h"

using namespace sorvik_codec::h264;
using sorvik_fuzz::require;

// Works in two stages: first every segment is parsed and compared with its own bytes, then all of
// them are assembled once, in input order, and the frame goes through cutting, writing, parsing
// and assembling again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();

  std::deque<H264EncodedFrameSegment> segments;
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    const std::size_t len = data[pos] | static_cast<std::size_t>(data[pos + 1]) << 8;
    pos += 2;
    // The last segment may claim more than is left; it then gets the remaining bytes, possibly
    // none.
    const std::size_t take = len < size - pos ? len : size - pos;
    const std::vector<std::uint8_t> bytes(data + pos, data + pos + take);
    pos += take;

    auto segment = H264EncodedFrameSegment::from_bytes(bytes);
    if (!segment) {
      // Refusal is accepted only for short input, so from_bytes must take any content once the
      // header fits.
      require(bytes.size() < kSegmentHeaderSize, "only a segment under 7 bytes is refused");
      continue;
    }
    (void)segment->display();
    // A header segment whose dead bit count is 8 or more is exempt from the exact comparison; it
    // still goes on to assembly.
    if (!segment->is_header() || segment->tile_info_dead_bit_count < 8) {
      require(segment->to_bytes() == bytes, "a segment writes back to its bytes");
    }
    segments.push_back(std::move(*segment));
  }

  auto frame = assemble(std::move(segments));
  // Arbitrary segments seldom form a frame, so an error here is a normal end.
  if (!frame) {
    (void)frame.error().display();
    return 0;
  }
  (void)frame->display();
  // into_segments consumes the frame, so a copy is kept for the comparisons below.
  const H264EncodedFrame original = *frame;
  auto cut = std::move(*frame).into_segments();
  if (!cut) {
    // The one accepted reason for a failed cut is a frame without data.
    require(original.encoded_frame_data.empty(), "a reassembled frame with data can be cut again");
    return 0;
  }
  std::vector<H264EncodedFrameSegment> parsed;
  for (const auto& s : *cut) {
    // The segments pass through their byte form, so the second assembly also depends on the writer
    // and the parser agreeing.
    auto again = H264EncodedFrameSegment::from_raw_bytes_vec(s.to_bytes());
    require(again.has_value(), "a cut segment parses");
    parsed.push_back(std::move(*again));
  }
  auto back = assemble(std::move(parsed));
  require(back.has_value(), "a cut frame reassembles");
  require(back->frame_id == original.frame_id && back->encoded_frame_data == original.encoded_frame_data &&
              back->tile_info->bits() == original.tile_info->bits(),
          "a cut frame reassembles to itself");
  return 0;
}
