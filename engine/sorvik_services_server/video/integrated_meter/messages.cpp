/*
 * Turns one encoder's outbound items into session messages and reports their size for the byte
 * budget. receive_next_encoder_msg blocks on the queue and passes each item to message_for_item,
 * which maps it by kind or drops it with a log line. Drops are skipped inside that loop, so an
 * empty result from it means only that the queue has closed. bytes_for_event then measures a
 * finished message.
 */
#include "sorvik_services_server/video/integrated_meter/messages.h"

#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "sorvik_utils/log.h"

namespace sorvik_services_server::video::integrated_meter {
namespace {

constexpr std::string_view kMessagesTarget = "sorvik_services_server::video::integrated_meter";

namespace outbound = sorvik_codec::encoder::encoder_inner::outbound;
namespace protocol = sorvik_net::protocol;
using sorvik_codec::tiles::compressed_tile::CompressedTile;

// Lends a tile's bytes to the message while keeping the encoder's shared buffer alive.
class SharedTileBytes final : public protocol::ForeignData {
 public:
  // Takes the tile by move, so the bytes stay where the encoder put them.
  explicit SharedTileBytes(CompressedTile tile) : tile_(std::move(tile)) {}
  std::span<const std::uint8_t> data() const override { return tile_.bytes(); }

 private:
  // Must live as long as this object: data() returns a view into it, not a copy.
  CompressedTile tile_;
};

SocketSendEvent video_message(std::uint32_t message_id, protocol::NetworkMessage message) {
  return SocketSendEvent::service(protocol::ServiceMessage{message_id, std::move(message)});
}

}  // namespace

std::optional<SocketSendEvent> message_for_item(EncoderOutboundQueueData item) {
  try {
    return std::visit(
        [&](auto& value) -> std::optional<SocketSendEvent> {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, outbound::Tile>) {
            // Read the id before the tile is moved into SharedTileBytes below; a tile that yields
            // none cannot be addressed and is dropped.
            const auto id = value.tile.message_id();
            if (!id) {
              sorvik_utils::log::warn(kMessagesTarget, "Meter dropped a tile too short to name itself: {} bytes",
                                      value.tile.bytes().size());
              return std::nullopt;
            }
            return video_message(*id, protocol::NetworkMessage::make_foreign(
                                          protocol::Channel::Video, kTileMessageType,
                                          std::make_unique<SharedTileBytes>(std::move(value.tile))));
          } else if constexpr (std::is_same_v<T, outbound::H264Segment> || std::is_same_v<T, outbound::RenderFrame>) {
            // Segments and render markers all go out under message id 0; only tiles bring an id of
            // their own.
            return video_message(0, protocol::NetworkMessage::make(protocol::Channel::Video, kH264MessageType,
                                                                   std::move(value.segment.raw_bytes)));
          } else {
            sorvik_utils::log::warn(kMessagesTarget, "Meter dropped an encoder item it does not send: {}",
                                    sorvik_codec::encoder::encoder_inner::debug(item));
            return std::nullopt;
          }
        },
        item);
  } catch (const std::length_error& error) {
    // An oversized item costs only itself: the exception stops here, and the caller sees the same
    // empty result as for any other dropped item.
    sorvik_utils::log::error(kMessagesTarget, "Meter dropped an encoder item that does not fit one message: {}", error.what());
    return std::nullopt;
  }
}

std::optional<SocketSendEvent> receive_next_encoder_msg(const OutboundReceiver& encoder_rx) {
  for (;;) {
    auto item = encoder_rx.recv();
    if (!item) {
      sorvik_utils::log::info(kMessagesTarget,
                              "Meter compressed tile receiver has an error (the encoder has likely shut down) - "
                              "exiting meter thread");
      return std::nullopt;
    }
    // A dropped item must not end the wait, or the caller would take it for a closed queue; the
    // loop goes on to the next one.
    if (auto message = message_for_item(std::move(*item))) return message;
  }
}

std::size_t bytes_for_event(const SocketSendEvent& event) {
  // Other kinds of event count as 0 bytes, so they use up none of an interval's allowance.
  if (const auto* service = std::get_if<SocketSendEvent::Service>(&event.value)) return service->message.message.size_of();
  return 0;
}

}  // namespace sorvik_services_server::video::integrated_meter
