/*
 * Describes outbound queue items as text and creates the bounded queue that carries them. Both
 * text forms visit the variant: one gives a short line with ids, the other includes the payload.
 */
#include "sorvik_codec/encoder/encoder_inner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sorvik_codec/num_cpus.h"

namespace sorvik_codec::encoder::encoder_inner {

std::string display(const EncoderOutboundQueueData& item) {
  using namespace outbound;
  // Each alternative has its own overload, so adding one to the variant without extending this
  // visitor fails to compile.
  struct Visitor {
    std::string operator()(const Tile& t) const { return fmt::format("Tile, frame id: {}, eof: {}", t.frame_id, t.eof); }
    std::string operator()(const H264Frame& f) const { return fmt::format("H264 frame, frame id: {}", f.frame.frame_id); }
    std::string operator()(const H264Segment& s) const {
      // The eight-bit segment index is printed by fmt as a number, not as a character.
      return fmt::format("H264 segment, frame id: {}, segment index: {}", s.frame_id, s.segment_index);
    }
    std::string operator()(const RenderFrame& r) const {
      return fmt::format("Render frame, frame id: {}, segment index: {}", r.frame_id, r.segment_index);
    }
    std::string operator()(const FrameAggregatorStopDrain&) const { return "FrameAggregatorStopDrain"; }
    std::string operator()(const DroppedFrame&) const { return "DroppedFrame"; }
    std::string operator()(const H264NonRecoverableError&) const { return "H264 non-recoverable error"; }
  };
  return std::visit(Visitor{}, item) + "\n";
}

std::string debug(const EncoderOutboundQueueData& item) {
  using namespace outbound;
  struct Visitor {
    std::string operator()(const Tile& t) const {
      return fmt::format("Tile({}, {}, {})", t.tile.debug(), t.frame_id, t.eof);
    }
    std::string operator()(const H264Frame& f) const { return fmt::format("H264Frame({})", f.frame.debug()); }
    std::string operator()(const H264Segment& s) const {
      // Doubled braces come out as single literal ones. The bytes are written out as a list
      // through fmt/ranges.h, so the text grows with the segment.
      return fmt::format("H264Segment(H264EncodedFrameBytesSegment {{ raw_bytes: {} }}, {}, {})", s.segment.raw_bytes,
                         s.frame_id, s.segment_index);
    }
    std::string operator()(const RenderFrame& r) const {
      return fmt::format("RenderFrame(H264EncodedFrameBytesSegment {{ raw_bytes: {} }}, {}, {})", r.segment.raw_bytes,
                         r.frame_id, r.segment_index);
    }
    std::string operator()(const FrameAggregatorStopDrain&) const { return "FrameAggregatorStopDrain"; }
    std::string operator()(const DroppedFrame&) const { return "DroppedFrame"; }
    std::string operator()(const H264NonRecoverableError&) const { return "H264NonRecoverableError"; }
  };
  return std::visit(Visitor{}, item);
}

// The capacity scales with the configured processor count, e.g. 8 processors give 200 items.
std::size_t outbound_queue_capacity() { return configured_num_cpus() * 25; }

std::pair<OutboundSender, OutboundReceiver> new_outbound_queue() {
  // Being bounded, the queue limits how many finished items can pile up when its receivers fall
  // behind.
  return sorvik_utils::channel::bounded<EncoderOutboundQueueData>(outbound_queue_capacity());
}

}  // namespace sorvik_codec::encoder::encoder_inner
