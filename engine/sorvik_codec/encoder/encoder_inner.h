// Everything an encoder produces: the items of its outbound queue. The queue belongs to one
// encoder (never to the process): its frame aggregator is the only producer, and the receivers
// handed out by the encoder see only that encoder's items and find the queue closed once the
// encoder and its aggregator are gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "sorvik_codec/h264/h264_frame.h"
#include "sorvik_codec/h264/h264_frame_bytes.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_utils/channel.h"

namespace sorvik_codec::encoder::encoder_inner {

namespace outbound {
struct Tile {
  tiles::compressed_tile::CompressedTile tile;
  std::uint32_t frame_id = 0;
  bool eof = false;  // the last item of its frame
};
struct H264Frame {
  h264::H264EncodedFrame frame;
};
struct H264Segment {
  h264::H264EncodedFrameBytesSegment segment;
  std::uint32_t frame_id = 0;
  std::uint8_t segment_index = 0;
};
// One segment of a released frame's render marker.
struct RenderFrame {
  h264::H264EncodedFrameBytesSegment segment;
  std::uint32_t frame_id = 0;
  std::uint8_t segment_index = 0;
};
// Consumed by the frame aggregator; never queued outbound.
struct FrameAggregatorStopDrain {};
struct DroppedFrame {};
struct H264NonRecoverableError {};
}  // namespace outbound

// Variants in this order: 0 Tile … 6 H264NonRecoverableError. Items own their bytes and move by
// value.
using EncoderOutboundQueueData =
    std::variant<outbound::Tile, outbound::H264Frame, outbound::H264Segment, outbound::RenderFrame,
                 outbound::FrameAggregatorStopDrain, outbound::DroppedFrame, outbound::H264NonRecoverableError>;

// The description followed by a line feed, e.g. "Tile, frame id: 7, eof: true\n".
std::string display(const EncoderOutboundQueueData& item);
// The variant name, with the payload values in parentheses for the first four.
std::string debug(const EncoderOutboundQueueData& item);

using OutboundSender = sorvik_utils::channel::Sender<EncoderOutboundQueueData>;
using OutboundReceiver = sorvik_utils::channel::Receiver<EncoderOutboundQueueData>;

// 25 items per logical processor.
std::size_t outbound_queue_capacity();
// A fresh queue for one encoder.
std::pair<OutboundSender, OutboundReceiver> new_outbound_queue();

}  // namespace sorvik_codec::encoder::encoder_inner
