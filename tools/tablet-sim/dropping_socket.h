// `tablet-sim run --drop-datagrams TYPE`: incoming datagrams that carry a message of that type on an
// application channel are dropped unread, as a lossy network would, so the server reports them
// lost. The socket's own traffic (pulses on the root channel) passes, and so does everything sent.
#pragma once

#include <cstdint>

#include "sorvik_net/session/session.h"

namespace tablet_sim {

// Wraps a datagram session socket; a stream session socket is left as it is.
void drop_incoming_datagrams(sorvik_net::session::SessionSocket& socket, std::uint8_t msg_type);

}  // namespace tablet_sim
