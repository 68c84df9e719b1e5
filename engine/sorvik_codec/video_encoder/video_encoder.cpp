/*
 * Runs an H.264 encoder on a thread of its own and reports the outcome of each frame to the frame
 * aggregator. Calls on VideoEncoder become messages on a bounded queue, which Inner handles one at
 * a time. For a frame it applies a changed byte budget, encodes, waits for the result and sends on
 * either the data with a tile bitmap, a drop or a non-recoverable error. Once the thread runs, it
 * alone touches the encoder; the budget is an atomic that may be moved from outside.
 */
#include "sorvik_codec/video_encoder/video_encoder.h"

#include <optional>
#include <utility>

#include "sorvik_codec/fatal.h"
#include "sorvik_codec/video_encoder/apple.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace sorvik_codec::video_encoder {
namespace {

constexpr std::string_view kTarget = "sorvik_codec::video_encoder";

namespace out = encoder::encoder_inner::outbound;
using render_proxy::RequiredCodecConfig;
using render_proxy::frame_aggregator::FrameAggregatorData;

// Set when the first encoder session has been created and never cleared, so it stays true after
// that encoder is gone.
std::atomic<bool> g_low_latency_enabled{false};

class Inner {
 public:
  Inner(apple::AppleEncoder encoder, std::shared_ptr<platform::videotoolbox::CompressionSessions> sessions,
        sorvik_utils::channel::Receiver<InnerVideoMessage> messages, AggregatorSender aggregator, ByteBudget budget,
        tiles::debug_tile_util::DebugOverlayConfig overlay)
      : encoder_(std::move(encoder)),
        sessions_(std::move(sessions)),
        aggregator_(std::move(aggregator)),
        messages_(std::move(messages)),
        budget_(std::move(budget)),
        overlay_(overlay),
        // Read here rather than on the thread, so a budget moved right after creation counts as a change.
        last_bytes_per_second_(budget_->load(std::memory_order_relaxed)) {}

  void run() {
    // An empty recv means the sender is gone, which is how ~Owned ends the thread. A handler that
    // returns false ends the loop too.
    while (auto message = messages_.recv()) {
      if (!std::visit([this](auto& m) { return handle(m); }, *message)) break;
    }
    sorvik_utils::log::warn(kTarget, "video encoder exiting inner thread");
  }

 private:
  // False when the thread must end.
  bool handle(message::UpdateFormat& m) {
    // The replacement is built first, so when creation fails the old encoder stays in place and
    // the thread goes on.
    auto created = apple::AppleEncoder::create(m.format, *sessions_);
    if (!created) {
      sorvik_utils::log::error(kTarget, "{}", VideoEncoderError::internal_api_error(created.error()).to_string());
      return true;
    }
    encoder_.emplace(std::move(*created));
    return true;
  }

  bool handle(message::ForceIFrame& /*unused*/) {
    encoder_->set_force_keyframe(true);
    return true;
  }

  bool handle(message::EncodeFrame& m) {
    sorvik_utils::log::log(sorvik_utils::log::Level::Trace, kTarget, "video encoder inner receiving frame");
    const auto frame = m.frame->read();
    sorvik_utils::log::log(sorvik_utils::log::Level::Trace, kTarget, "VIDEO ENCODER: inner vid encode with format {}",
                           frame->format.to_string());
    // Done before the encode, so a changed budget already counts for this frame.
    apply_budget();

    if (auto encoded = encoder_->encode_frame(frame->format, frame->data); !encoded) {
      // The session delivers nothing for this frame, so no result is awaited.
      sorvik_utils::log::error(kTarget, "{}", encoded.error().to_string());
      drop(m.frame_id);
      return true;
    }
    // Taking one result after each accepted frame pairs the result with m.frame_id and keeps the
    // bounded result queue from filling up.
    auto result = encoder_->try_consume_encoded_frame();

    if (result) {
      std::optional<h264::TileBitmap> bitmap;
      {
        // The scope gives up the grid as soon as the bitmap is built, before the message is sent.
        const auto grid = m.tile_info->read();
        bitmap = tile_bitmap(*grid, overlay_);
      }
      send({out::H264Frame{h264::H264EncodedFrame{std::move(*result), std::move(bitmap), h264::kChunkSize, m.frame_id}},
            m.frame_id, true, m.required_codec_config},
           "failed to send h264 message through output channel: {}");
      return true;
    }

    const auto& error = result.error();
    if (error.kind() == VideoEncoderError::Kind::NonRecoverable) {
      sorvik_utils::log::log(sorvik_utils::log::Level::Debug, kTarget,
                             "Non-recoverable encoder error while attempting to encode frame {} – informing frame "
                             "aggregator and exiting inner encoder thread",
                             m.frame_id);
      // The aggregator is told before the thread ends, since false stops the loop and no later
      // message will be handled.
      send({out::H264NonRecoverableError{}, m.frame_id, false, RequiredCodecConfig::H264Only},
           "failed to send h264 non-recoverable error msg through output channel: {}");
      return false;
    }
    // A DroppedFrame is an expected outcome and is not logged as an error, but it takes the same
    // path through drop as the other failures.
    if (error.kind() != VideoEncoderError::Kind::DroppedFrame) {
      sorvik_utils::log::error(kTarget, "Error while encoding frame id: {} - {}", m.frame_id, error.to_string());
    }
    drop(m.frame_id);
    return true;
  }

  // Whatever lost the frame, the aggregator must hear of it or it holds every later frame, and the
  // receiver needs a key frame to pick up again.
  void drop(std::uint32_t frame_id) {
    encoder_->set_force_keyframe(true);
    send({out::DroppedFrame{}, frame_id, false, RequiredCodecConfig::H264Only},
         "failed to send h264 message through output channel: {}");
  }

  void apply_budget() {
    // Relaxed order is enough because the number stands alone and no other data is published
    // through it.
    const auto budget = budget_->load(std::memory_order_relaxed);
    if (budget == last_bytes_per_second_) return;
    if (auto set = encoder_->set_encoder_data_rates(budget); !set) {
      sorvik_utils::log::error(kTarget, "{}", VideoEncoderError::internal_api_error(set.error()).to_string());
    }
    // Recorded even after a failure, so a refused budget is logged once and not again for each
    // frame.
    last_bytes_per_second_ = budget;
  }

  void send(FrameAggregatorData item, fmt::format_string<std::string_view> failure) {
    if (auto sent = aggregator_.send(std::move(item)); !sent) {
      sorvik_utils::log::error(kTarget, failure, sent.error().message());
    }
  }

  std::optional<apple::AppleEncoder> encoder_;
  std::shared_ptr<platform::videotoolbox::CompressionSessions> sessions_;
  AggregatorSender aggregator_;
  // Declared after the aggregator's sender so it goes first: once the aggregator sees the thread
  // gone, senders already fail at once.
  sorvik_utils::channel::Receiver<InnerVideoMessage> messages_;
  ByteBudget budget_;
  tiles::debug_tile_util::DebugOverlayConfig overlay_;
  std::uint64_t last_bytes_per_second_;
};

}  // namespace

h264::TileBitmap tile_bitmap(const frame::frame_grid::TileInfoGrid& grid, tiles::debug_tile_util::DebugOverlayConfig overlay) {
  const std::uint64_t columns = grid.tiles_wide;
  // Cells are numbered row by row. A grid without columns has 0 cells, so the loop does not run
  // and the modulo below never divides by zero.
  const std::uint64_t cells = columns * grid.tiles_high;
  h264::TileBitmap bitmap;
  const bool left_half = overlay.has(tiles::debug_tile_util::DebugOverlayConfig::kH264LeftHalf);
  for (std::uint64_t i = 0; i < cells; ++i) {
    if (left_half) {
      // Integer division gives the middle column of an odd width to the right half: with 5
      // columns, 5 / 2 = 2, so columns 0 and 1 get a bit and columns 2 to 4 get none.
      bitmap.push(i % columns < columns / 2);
    } else {
      // A grid shorter than its dimensions has no quality for the rest: full quality, no bit.
      bitmap.push(i < grid.elements.size() && static_cast<std::uint8_t>(grid.elements[i].quality) >= 4);
    }
  }
  return bitmap;
}

std::expected<VideoEncoder, VideoEncoderError> VideoEncoder::create(
    const frame::FrameFormat& format, std::shared_ptr<platform::videotoolbox::CompressionSessions> sessions,
    AggregatorSender aggregator, ByteBudget budget, tiles::debug_tile_util::DebugOverlayConfig overlay) {
  // Created on the caller's thread, so a failure is returned to the caller before any thread or
  // queue exists.
  auto encoder = apple::AppleEncoder::create(format, *sessions);
  if (!encoder) return std::unexpected(VideoEncoderError::internal_api_error(encoder.error()));
  g_low_latency_enabled.store(true);
  auto [sender, receiver] = sorvik_utils::channel::bounded<InnerVideoMessage>(kMessageCapacity);
  auto inner = std::make_shared<Inner>(std::move(*encoder), std::move(sessions), std::move(receiver),
                                       std::move(aggregator), std::move(budget), overlay);
  auto owned = std::unique_ptr<Owned>(new Owned{std::move(sender), {}});
  try {
    owned->thread = sorvik_utils::thread::spawn_named("H264 Video Encoder", [inner = std::move(inner)]() mutable {
      // Moving the pointer into a local destroys Inner when the body ends, still on this thread.
      // That closes its message receiver, and later sends from VideoEncoder fail and are logged.
      auto held = std::move(inner);
      held->run();
    });
  } catch (const std::system_error& e) {
    // Failing to start the thread ends the process, unlike a failed session, which is returned as
    // an error.
    fatal(kTarget, e.what());
  }
  return VideoEncoder(std::move(owned));
}

VideoEncoder::Owned::~Owned() {
  // The sender must go before the join: the thread may be waiting in recv, and while a sender
  // exists that wait would not end and the join would hang.
  sender = {};
  if (thread.joinable()) (void)thread.join();
}

void VideoEncoder::encode_frame(frame::SharedFrame frame, SharedTileInfos tile_info, std::uint32_t frame_id,
                                render_proxy::RequiredCodecConfig required_codec_config) const {
  send(message::EncodeFrame{std::move(frame), std::move(tile_info), frame_id, required_codec_config});
}

void VideoEncoder::force_iframe() const { send(message::ForceIFrame{}); }

void VideoEncoder::update_format(const frame::FrameFormat& format) const { send(message::UpdateFormat{format}); }

bool VideoEncoder::low_latency_enabled() { return g_low_latency_enabled.load(); }

void VideoEncoder::send(InnerVideoMessage message) const {
  // A full queue makes the caller wait here. A failed send is only logged, so callers of
  // encode_frame, force_iframe and update_format do not learn that their message was lost.
  if (auto sent = owned_->sender.send(std::move(message)); !sent) {
    sorvik_utils::log::error(kTarget, "failed to send message to inner video encoder: {}", sent.error().message());
  }
}

}  // namespace sorvik_codec::video_encoder
