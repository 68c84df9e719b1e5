/*
 * Splits one message's payload into a head and numbered fragments whose payloads, joined in order,
 * give the original bytes. It copies the bytes, so the pieces do not depend on the source message.
 * With room 36 and a payload of 3000, the pieces hold 32, 1428, 1428 and 112 bytes.
 */
#include "sorvik_net/runtime/datagram/fragmentation/message_fragmentation.h"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

#include "sorvik_net/runtime/datagram/packet.h"

namespace sorvik_net::runtime::datagram::fragmentation::message_fragmentation {

using protocol::Bytes;
using protocol::Channel;
using protocol::NetworkMessage;

std::vector<NetworkMessage> cut(const NetworkMessage& message, std::size_t room) {
  if (room <= protocol::kHeaderLen) {
    throw std::logic_error(
        "When creating a message segment sequence, the pending packet should have should room for at least message "
        "with single payload byte.");
  }
  const auto payload = message.message_payload_slice();
  const std::size_t n = payload.size();
  const std::size_t h = room - protocol::kHeaderLen;
  // A head that could take everything would leave no fragment to follow it.
  if (h >= n) {
    throw std::logic_error(fmt::format(
        "Failed to create message segment sequence head.The canonical message's expected payload length is less than "
        "or equal to segment head payload length.  If you are here, the transmitter failed to coalesce it into the "
        "pending packet, or start with a fresh packet and re-reprocessed the canonical message. Canonical msg payload "
        "len: {}, calculated segment head payload len: {}",
        n, h));
  }
  std::vector<NetworkMessage> pieces;
  // One for the head and one for a partial last fragment; an exact multiple leaves one place
  // spare.
  pieces.reserve(2 + (n - h) / kMaxPayloadInPacket);
  // The head states the length of the whole payload, not of its own part, and keeps the original
  // channel and type.
  pieces.push_back(NetworkMessage::new_segment_head(message.header.channel, message.header.msg_type,
                                                    static_cast<std::uint16_t>(n), Bytes(payload.begin(), payload.begin() + h)));
  std::size_t offset = h;
  // A payload whose length fits the head's 16 bits needs at most 46 fragments, so the index stays
  // within its byte.
  std::uint8_t index = 1;
  while (offset < n) {
    const std::size_t c = std::min(kMaxPayloadInPacket, n - offset);
    pieces.push_back(NetworkMessage::make(Channel::MessageFragment, index++,
                                          Bytes(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                                                payload.begin() + static_cast<std::ptrdiff_t>(offset + c))));
    offset += c;
  }
  return pieces;
}

}  // namespace sorvik_net::runtime::datagram::fragmentation::message_fragmentation
