// The frame aggregator: the one thread between the codecs of an encoder and its outbound queue.
// It holds each frame's output until every codec the frame needs has delivered, then ships the
// frame's tiles (in arrival order), its H.264 segments and the two segments of its render
// marker, frames in frame-id order modulo 2^32, skipping ids reported as dropped. An H.264
// non-recoverable error is forwarded at once.
//
// Output that can no longer be released (held for a frame later skipped as dropped, or arriving
// for an id already passed) is discarded with a debug line; the message ids of discarded tiles
// go to the `owed` callback, on the aggregator's thread, so the encoder resends those tiles.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sorvik_codec/encoder/encoder_inner.h"
#include "sorvik_codec/render_proxy/fps.h"
#include "sorvik_codec/render_proxy/render_proxy.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_codec::render_proxy::frame_aggregator {

using encoder::encoder_inner::EncoderOutboundQueueData;

struct FrameAggregatorData {
  EncoderOutboundQueueData data;
  std::uint32_t frame_id = 0;
  bool is_last = false;  // completes its codec's part of the frame
  RequiredCodecConfig required_codec_config = RequiredCodecConfig::TileAndH264;
};

// The input channel's capacity as the encoder builds it. The compressor hands a frame's tiles over
// in one burst; at 10 it slept and was woken about every 10 tiles, two context switches each (a
// 1080p frame has 510 tiles). Still a small part of a frame, so the compressor cannot run a frame
// ahead of an aggregator held up by the network.
inline constexpr std::size_t kInputCapacity = 64;

struct DeferredFrameData {
  std::optional<std::vector<EncoderOutboundQueueData>> tiles;
  std::optional<std::vector<EncoderOutboundQueueData>> h264_segments;
};

// Tile message ids the receiver will not get; called on the aggregator's thread.
using OwedTiles = std::function<void(std::span<const std::uint32_t>)>;

// The render marker of frame `frame_id`: a two-segment H.264 frame of id 0 whose 32-bit bitmap
// holds the frame id big-endian, and one data byte 0.
h264::H264EncodedFrame render_marker(std::uint32_t frame_id);

class FrameAggregator {
 public:
  FrameAggregator(std::uint32_t next_render_id, sorvik_utils::channel::Receiver<FrameAggregatorData> data_rx,
                  encoder::encoder_inner::OutboundSender outbound_queue_tx, OwedTiles owed = {});

  // Starts the thread "Frame aggregator" running `start`.
  static sorvik_utils::thread::JoinHandle<void> process_with_frame_aggregator(FrameAggregator aggregator);

  // Runs until the input is closed and drained, or the outbound queue's receivers are gone.
  void start();

  // The id released after `current`, skipping (and forgetting) ids recorded as dropped.
  std::uint32_t get_next_render_id(std::uint32_t current);

  std::uint32_t next_render_id() const { return next_render_id_; }

 private:
  // False when the outbound queue is gone and the thread must end.
  bool handle(FrameAggregatorData item);
  void handle_drop(std::uint32_t frame_id);
  bool release_ready_frames();
  // Forgets a frame's record and held output that will never be released.
  void discard(std::uint32_t frame_id, const char* why);
  void give_back(const std::vector<EncoderOutboundQueueData>& tiles);
  // An id already released or skipped.
  bool is_behind(std::uint32_t frame_id) const;

  encoder::encoder_inner::OutboundSender outbound_queue_tx_;
  sorvik_utils::channel::Receiver<FrameAggregatorData> data_rx_;
  RenderProxy render_proxy_;
  std::map<std::uint32_t, DeferredFrameData> deferred_frames_;
  std::uint32_t next_render_id_;
  OwedTiles owed_;
  std::optional<FPS> fps_;
};

}  // namespace sorvik_codec::render_proxy::frame_aggregator
