/*
 * Puts the output of several codecs back into frame order and ships it. start passes each received
 * item to handle, which forwards errors, discards late output and otherwise stores the data in
 * deferred_frames_ while render_proxy_ records which codecs are done. release_ready_frames then
 * ships complete frames from next_render_id_ onwards, and get_next_render_id moves that id past
 * recorded drops. These three members have to stay in step for each frame id; a false return from
 * handle or release_ready_frames ends the loop.
 */
#include "sorvik_codec/render_proxy/frame_aggregator.h"

#include <utility>

#include <fmt/core.h>

#include "sorvik_codec/fatal.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::render_proxy::frame_aggregator {
namespace {

constexpr std::string_view kFrameAggregatorTarget = "sorvik_codec::render_proxy::frame_aggregator";

namespace out = encoder::encoder_inner::outbound;

}  // namespace

h264::H264EncodedFrame render_marker(std::uint32_t frame_id) {
  // The shifts fix the byte order whatever the machine's own: frame 258 becomes the bytes 0, 0, 1,
  // 2.
  const std::uint8_t id[4] = {static_cast<std::uint8_t>(frame_id >> 24), static_cast<std::uint8_t>(frame_id >> 16),
                              static_cast<std::uint8_t>(frame_id >> 8), static_cast<std::uint8_t>(frame_id)};
  return h264::H264EncodedFrame{{0x00}, h264::TileBitmap::from_storage(id, 32), h264::kChunkSize, 0};
}

FrameAggregator::FrameAggregator(std::uint32_t next_render_id,
                                 sorvik_utils::channel::Receiver<FrameAggregatorData> data_rx,
                                 encoder::encoder_inner::OutboundSender outbound_queue_tx, OwedTiles owed)
    : outbound_queue_tx_(std::move(outbound_queue_tx)),
      data_rx_(std::move(data_rx)),
      next_render_id_(next_render_id),
      owed_(std::move(owed)) {}

sorvik_utils::thread::JoinHandle<void> FrameAggregator::process_with_frame_aggregator(FrameAggregator aggregator) {
  // The thread owns the aggregator through the capture, so its channel ends and held frames live
  // as long as the thread's function. The lambda is mutable because start changes the aggregator.
  return sorvik_utils::thread::spawn_named("Frame aggregator", [aggregator = std::move(aggregator)]() mutable {
    aggregator.start();
    static sorvik_utils::log::RateLimit exits;  // once an encoder's life: a tablet restarts encoders at will
    exits.log(sorvik_utils::log::Level::Info, kFrameAggregatorTarget, "Frame aggregator thread exited.");
  });
}

void FrameAggregator::start() {
  sorvik_utils::log::debug(kFrameAggregatorTarget, "[Frame Aggregator] started");
  // Created here and not in the constructor, so the first rate is measured from the start of the
  // loop.
  fps_.emplace("Shipped from frame aggregator");
  while (auto item = data_rx_.recv()) {
    if (!handle(std::move(*item))) return;
  }
}

// Returns the new id without storing it; the callers assign next_render_id_. With 8 and 9 recorded
// as dropped, a current id of 7 gives 10.
std::uint32_t FrameAggregator::get_next_render_id(std::uint32_t current) {
  for (;;) {
    // Ids wrap from 4,294,967,295 to 1, as the encoder counts them: 0 marks a render marker.
    const std::uint32_t id = current + 1 == 0 ? 1 : current + 1;
    const auto state = render_proxy_.frame_state(id);
    // An id with no record has not been heard of yet and one awaiting data is still being filled,
    // so the search stops at either.
    if (!state || (*state)->state == State::AwaitingData) return id;
    sorvik_utils::log::debug(kFrameAggregatorTarget, "Found and removing dropped frame state for next id: {}", id);
    (void)render_proxy_.remove(id);
    // Output may have been held for this id although it was recorded as dropped, and its tiles
    // still have to be given back.
    discard(id, "skipped as dropped");
    current = id;
  }
}

bool FrameAggregator::is_behind(std::uint32_t frame_id) const {
  // Unsigned subtraction keeps the order across the wrap. With next id 10, frame 8 is at distance
  // 2 and behind, while frame 12 is at 4,294,967,294 and ahead; with next id 3, frame
  // 4,294,967,295 is at distance 4 and behind.
  const std::uint32_t distance = next_render_id_ - frame_id;
  return distance != 0 && distance < 0x80000000u;
}

void FrameAggregator::give_back(const std::vector<EncoderOutboundQueueData>& tiles) {
  if (!owed_) return;
  std::vector<std::uint32_t> ids;
  for (const auto& item : tiles) {
    // Tiles without a message id are passed over, and the callback is not called with an empty
    // list.
    if (const auto* tile = std::get_if<out::Tile>(&item)) {
      if (const auto id = tile->tile.message_id()) ids.push_back(*id);
    }
  }
  if (!ids.empty()) owed_(ids);
}

void FrameAggregator::discard(std::uint32_t frame_id, const char* why) {
  (void)render_proxy_.remove(frame_id);
  const auto held = deferred_frames_.find(frame_id);
  if (held == deferred_frames_.end()) return;
  // Moved out before the erase, which would otherwise destroy the tiles that give_back still has
  // to read.
  DeferredFrameData data = std::move(held->second);
  deferred_frames_.erase(held);
  const std::size_t tiles = data.tiles ? data.tiles->size() : 0;
  const std::size_t segments = data.h264_segments ? data.h264_segments->size() : 0;
  sorvik_utils::log::debug(kFrameAggregatorTarget, "Discarding held output of frame {} ({}): {} tiles, {} h264 segments", frame_id, why,
                           tiles, segments);
  if (data.tiles) give_back(*data.tiles);
}

void FrameAggregator::handle_drop(std::uint32_t frame_id) {
  if (frame_id > next_render_id_) {
    // Only recorded for now: get_next_render_id finds the record when the sequence reaches this
    // id.
    render_proxy_.add_dropped_frame(frame_id);
    const auto state = render_proxy_.frame_state(frame_id);
    sorvik_utils::log::debug(kFrameAggregatorTarget, "Stored dropped frame state, no change to next expected render id {}: {}",
                             next_render_id_, (*state)->debug());
    return;
  }
  // Whatever arrived for this id before its drop notice can no longer be released, nor can that of
  // the next id when a late notice for an older id moves past it.
  discard(frame_id, "dropped");
  if (next_render_id_ != frame_id) discard(next_render_id_, "passed by a late drop");
  // Drops recorded earlier are passed in the same step: with 6 already recorded, a drop of the
  // expected id 5 moves the next id to 7.
  next_render_id_ = get_next_render_id(next_render_id_);
}

// The order of the checks matters: drops and late output are dealt with before anything is
// recorded, so an id already passed gets no new record or held data. The release check comes last,
// once the item is stored.
bool FrameAggregator::handle(FrameAggregatorData item) {
  const std::uint32_t frame = item.frame_id;
  auto& data = item.data;
  if (std::holds_alternative<out::FrameAggregatorStopDrain>(data)) return true;
  if (std::holds_alternative<out::DroppedFrame>(data)) {
    handle_drop(frame);
    return true;  // no release check follows a drop
  }
  const bool non_recoverable = std::holds_alternative<out::H264NonRecoverableError>(data);
  if (is_behind(frame)) {
    if (non_recoverable) {
      // An error is still sent for a frame already passed, unlike the late output below.
      if (auto sent = outbound_queue_tx_.send(std::move(data)); !sent) {
        sorvik_utils::log::error(kFrameAggregatorTarget, "Error sending non-recoverable h264 error on outbound network tx: {}",
                                 sent.error().message());
        return false;
      }
      return true;
    }
    // The level is tested first so that the description is built only when it will be logged, and
    // it is built before the tile is moved out below.
    if (sorvik_utils::log::enabled(sorvik_utils::log::Level::Debug)) {
      std::string what = encoder::encoder_inner::display(data);
      what.pop_back();  // the line feed
      sorvik_utils::log::debug(kFrameAggregatorTarget, "Discarding {} behind the next render id {}", what, next_render_id_);
    }
    if (std::holds_alternative<out::Tile>(data)) {
      std::vector<EncoderOutboundQueueData> one;
      one.push_back(std::move(data));
      give_back(one);
    }
    return true;
  }

  // Cut first: a frame the segment count cannot describe is refused and its id counted as dropped.
  std::optional<std::vector<EncoderOutboundQueueData>> segments;
  if (auto* h264_frame = std::get_if<out::H264Frame>(&data)) {
    auto cut = std::move(h264_frame->frame).into_segments();
    if (!cut) {
      sorvik_utils::log::error(kFrameAggregatorTarget, "Refusing h264 frame {}: {}", frame, cut.error().to_string());
      // Tiles of the same frame may have arrived already; going through handle_drop gives them
      // back and keeps the sequence from waiting for this id.
      handle_drop(frame);
      return true;
    }
    segments.emplace();
    segments->reserve(cut->size());
    for (std::size_t i = 0; i < cut->size(); ++i) {
      segments->push_back(out::H264Segment{h264::H264EncodedFrameBytesSegment::from((*cut)[i]), frame,
                                           static_cast<std::uint8_t>(i)});
    }
  }

  // The first item of a frame decides which codecs it needs; the configuration in later items is
  // not looked at while the record exists.
  if (!render_proxy_.frame_state(frame)) render_proxy_.add_frame(frame, item.required_codec_config);
  if (item.is_last) {
    if (std::holds_alternative<out::Tile>(data)) {
      render_proxy_.update_codec_ready(frame, Codec::Tile);
    } else if (segments) {
      render_proxy_.update_codec_ready(frame, Codec::H264);
    } else {
      fatal(kFrameAggregatorTarget, fmt::format("Unexpected encoder output data {}", encoder::encoder_inner::debug(data)));
    }
  }
  // Creates the entry on first use. release_ready_frames expects one for a frame that is ready, so
  // this has to happen before the release check.
  DeferredFrameData& held = deferred_frames_[frame];
  if (std::holds_alternative<out::Tile>(data)) {
    if (!held.tiles) held.tiles.emplace();
    held.tiles->push_back(std::move(data));
  } else if (segments) {
    held.h264_segments = std::move(segments);  // a second frame for the id replaces the first
  } else if (non_recoverable) {
    if (auto sent = outbound_queue_tx_.send(std::move(data)); !sent) {
      sorvik_utils::log::error(kFrameAggregatorTarget, "Error sending non-recoverable h264 error on outbound network tx: {}",
                               sent.error().message());
      return false;
    }
  } else {
    fatal(kFrameAggregatorTarget, fmt::format("Unexpected encoder output data {}", encoder::encoder_inner::debug(data)));
  }
  // Does nothing unless this item completed the frame whose turn it is; a frame completed early
  // stays held.
  return release_ready_frames();
}

// One arrival can release several frames: if 6 and 7 are complete and 5 was the last one missing,
// completing 5 ships 5, 6 and 7 in that order.
bool FrameAggregator::release_ready_frames() {
  while (render_proxy_.ready_to_render(next_render_id_)) {
    const std::uint32_t r = next_render_id_;
    if (!render_proxy_.remove(r)) fatal(kFrameAggregatorTarget, "Expected frame state");
    const auto held = deferred_frames_.find(r);
    if (held == deferred_frames_.end()) fatal(kFrameAggregatorTarget, "Exepected deferred data");
    // The frame leaves both the record and the map before its first send, so its output cannot be
    // released twice.
    DeferredFrameData data = std::move(held->second);
    deferred_frames_.erase(held);

    if (data.tiles) {
      for (auto& tile : *data.tiles) {
        if (auto sent = outbound_queue_tx_.send(std::move(tile)); !sent) {
          sorvik_utils::log::error(kFrameAggregatorTarget, "Error sending frame {} tile on outbound network tx: {}", r,
                                   sent.error().message());
          return false;
        }
      }
    }
    if (data.h264_segments) {
      for (auto& segment : *data.h264_segments) {
        if (auto sent = outbound_queue_tx_.send(std::move(segment)); !sent) {
          sorvik_utils::log::error(kFrameAggregatorTarget, "Error sending frame {} h264 segment on outbound network tx: {}", r,
                                   sent.error().message());
          return false;
        }
      }
    }
    // The marker goes out after the frame's tiles and segments, since it stands for the end of
    // that frame.
    auto marker = render_marker(r).into_segments();  // always two segments
    for (std::size_t i = 0; i < marker->size(); ++i) {
      auto sent = outbound_queue_tx_.send(
          out::RenderFrame{h264::H264EncodedFrameBytesSegment::from((*marker)[i]), r, static_cast<std::uint8_t>(i)});
      if (!sent) {
        sorvik_utils::log::error(kFrameAggregatorTarget, "Failed to send render EOF for frame {}: {}", r, sent.error().message());
        continue;
      }
      if (fps_) {
        fps_->add();
        fps_->try_log();
      }
    }
    // Advanced only after the whole frame has been handed over; the loop then tests the new id,
    // with recorded drops already skipped.
    next_render_id_ = get_next_render_id(r);
  }
  return true;
}

}  // namespace sorvik_codec::render_proxy::frame_aggregator
