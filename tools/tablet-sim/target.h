// Where tablet-sim connects: an address typed by the user, or the addresses a pairing QR code's
// text carries. Plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessa_sync_quic/socket_address.h"

namespace tablet_sim {

inline constexpr std::uint16_t kDefaultPort = 44555;

// "A.B.C.D" or "A.B.C.D:PORT" (the port 44555 unless given); nothing when either part is malformed.
std::optional<tessa_sync_quic::SocketAddress> parse_target(std::string_view text);

// The IPv4 addresses of a pairing code's text, in its order, each with the code's port. The secret
// is not looked at: the server still asks its user. Empty when the text is no pairing code.
std::vector<tessa_sync_quic::SocketAddress> targets_from_qr(std::string_view text);

}  // namespace tablet_sim
