// What stands behind the external-socket handles of the C interface: each holds one clone of one
// queue end of a peer-to-peer link.
#pragma once

#include <type_traits>

#include "sorvik/external_socket.h"
#include "sorvik_net/external_socket.h"

struct sorvik_session_external_outbound_receiver_t {
  sorvik_net::external_socket::ChunkReceiver receiver;
};

struct sorvik_session_external_inbound_processor_t {
  sorvik_net::external_socket::ChunkSender sender;
};

namespace sorvik_ffi_shared::external_socket {

// A taken chunk with the C view of it first, so that the view's address is the record's.
struct OwnedBytes {
  sorvik_session_bytes_t view;
  sorvik_net::external_socket::Chunk chunk;
};
static_assert(std::is_standard_layout_v<OwnedBytes>);

}  // namespace sorvik_ffi_shared::external_socket
