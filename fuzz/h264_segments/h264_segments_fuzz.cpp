// Input: a first byte whose bits say after which messages a ready frame is taken, then messages,
// each preceded by a 1-byte length. Every state the processor reaches must be one it can be in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_codec/h264/h264_segment_processor.h"

using namespace sorvik_codec::h264;
using sorvik_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;

  const std::uint8_t take_mask = data[0];
  InnerState state;
  std::size_t pos = 1;
  for (unsigned n = 0; pos < size; ++n) {
    const std::size_t len = data[pos++];
    const std::size_t take = len < size - pos ? len : size - pos;
    state = H264EncodedFrameSegmentProcessor::process_mut(std::move(state),
                                                          std::vector<std::uint8_t>(data + pos, data + pos + take));
    pos += take;
    (void)state.display();

    if (const auto* p = std::get_if<segment_state::Processing>(&state.value)) {
      require(!p->segments.empty() && p->segments.front().is_header(), "a frame in progress starts with its header");
      require(p->segments.front().frame_id == p->frame_id, "a frame in progress keeps its header's id");
      require(p->segments.size() < p->segments.front().total_segments, "a frame in progress is still short");
    }
    if (state.is_ready() && (take_mask >> (n % 8) & 1) != 0) {
      const auto frame = H264EncodedFrameSegmentProcessor::frame(std::move(state));
      require(frame.has_value(), "a ready state holds a frame");
      require(frame->tile_info.has_value(), "a reassembled frame carries its bitmap");
      state = InnerState{};
    }
  }
  return 0;
}
