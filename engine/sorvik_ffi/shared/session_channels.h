// What stands behind the opaque session and message types of the C interface. The server side
// builds a sorvik_session_channels_t when a client connects; every handle holds one queue end of
// its own, so handles outlive the set.
#pragma once

#include <cstdint>
#include <string_view>

#include "sorvik/message.h"
#include "sorvik/session.h"
#include "sorvik_net/external_socket.h"
#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/lost_message.h"
#include "sorvik_net/session/session.h"

struct sorvik_session_channels_t {
  sorvik_net::session::SessionSenders senders;
  sorvik_net::external_socket::ExternalSocketFFIChannels external_socket;
  sorvik_net::session::SessionReceivers receivers;
  sorvik_net::external_socket::ExternalSocketFFIChannelsCollection external_socket_collection;
};

struct sorvik_session_sender_t {
  sorvik_net::session::EventSender sender;
};

struct sorvik_session_receiver_t {
  sorvik_net::session::BatchReceiver receiver;
};

struct sorvik_session_lost_receiver_t {
  sorvik_net::session::LostReceiver receiver;
};

struct sorvik_message_t {
  sorvik_net::protocol::NetworkMessage message;
};

namespace sorvik_ffi_shared::session {

inline constexpr std::string_view kTarget = "sorvik_ffi_shared::session";

// msg_id in bits 0-31, the type in 32-39, the channel in 40-47.
constexpr std::uint64_t pack_lost_message(const sorvik_net::runtime::datagram::bookkeeping_v2::LostMessage& lost) {
  return static_cast<std::uint64_t>(lost.msg_id) | static_cast<std::uint64_t>(lost.msg_type) << 32 |
         static_cast<std::uint64_t>(static_cast<std::uint8_t>(lost.channel)) << 40;
}

}  // namespace sorvik_ffi_shared::session
