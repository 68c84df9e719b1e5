// Cutting a message that cannot be placed whole into a segment head, which fills the room left in
// the pending packet, and continuation fragments on channel MessageFragment (type = segment index
// 1, 2, ...; at most 1428 payload bytes each).
#pragma once

#include <cstddef>
#include <vector>

#include "sorvik_net/protocol/network_message.h"

namespace sorvik_net::runtime::datagram::fragmentation::message_fragmentation {

// The head carries room - 4 bytes under the message's own header; the rest follows in fragments.
// Requires room > 4 and room - 4 < the payload length (throws std::logic_error otherwise).
std::vector<protocol::NetworkMessage> cut(const protocol::NetworkMessage& message, std::size_t room);

}  // namespace sorvik_net::runtime::datagram::fragmentation::message_fragmentation
