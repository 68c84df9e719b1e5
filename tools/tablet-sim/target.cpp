/*
 * Turns text into the IPv4 addresses to connect to, either one typed address with an optional port
 * or those of a pairing code. Bad text gives an empty result, not an error message.
 */
#include "target.h"

#include "sorvik_net/qr_payload/qr_payload.h"

namespace tablet_sim {

std::optional<tessa_sync_quic::SocketAddress> parse_target(std::string_view text) {
  std::uint16_t port = kDefaultPort;
  std::string_view ip = text;
  if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    ip = text.substr(0, colon);
    const auto digits = text.substr(colon + 1);
    unsigned long value = 0;
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    port = static_cast<std::uint16_t>(value);
  }
  return tessa_sync_quic::SocketAddress::v4(ip, port);
}

std::vector<tessa_sync_quic::SocketAddress> targets_from_qr(std::string_view text) {
  std::vector<tessa_sync_quic::SocketAddress> out;
  auto payload = sorvik_net::qr_payload::QrCodePayload::try_from(text);
  if (!payload) return out;
  for (const auto& address : payload->addresses) {
    // IPv6 addresses are passed over, and so is one that v4() refuses; the rest still count.
    if (address.ip.v6) continue;
    if (auto target = tessa_sync_quic::SocketAddress::v4(address.ip.to_string(), address.port)) out.push_back(*target);
  }
  return out;
}

}  // namespace tablet_sim
