// The messages the meter makes of an encoder's outbound items: every one on channel Video as the
// identified-message kind of SocketSendEvent, its payload shared with the encoder (a tile) or moved
// out of the item (an H.264 segment or render marker), never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sorvik_codec/encoder/encoder_inner.h"
#include "sorvik_net/runtime/socket_send_event.h"

namespace sorvik_services_server::video::integrated_meter {

using sorvik_codec::encoder::encoder_inner::EncoderOutboundQueueData;
using sorvik_codec::encoder::encoder_inner::OutboundReceiver;
using sorvik_net::runtime::SocketSendEvent;

inline constexpr std::uint8_t kTileMessageType = 255;
inline constexpr std::uint8_t kH264MessageType = 10;

// The message of one item; none (logged) for the kinds this path does not carry and for a tile too
// short to name itself.
std::optional<SocketSendEvent> message_for_item(EncoderOutboundQueueData item);

// Blocks until the encoder queues an item that makes a message; none (logged) once the queue is
// closed, that is once its encoder is gone.
std::optional<SocketSendEvent> receive_next_encoder_msg(const OutboundReceiver& encoder_rx);

// The wire size of the carried message for an identified message, else 0.
std::size_t bytes_for_event(const SocketSendEvent& event);

}  // namespace sorvik_services_server::video::integrated_meter
