// `PeerInfo`: what is known of a peer, read back from its certificate: id, display name, a hash of
// the whole certificate (how a paired peer is recognised) and when the record was made.
#pragma once

#include "tessa_peer_identity/error.h"
#include "tessa_peer_identity/peer_id.h"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tessa_peer_identity {

struct PeerInfo {
  PeerId peer_id;
  std::string name;
  std::string hash;  // Base64 of SHA-256 over the certificate's DER bytes: 44 characters
  std::uint64_t last_seen = 0;  // whole seconds since the UNIX epoch

  // Reads id (first subject alternative name, a dNSName) and name (first subject commonName)
  // from DER bytes; nothing else of the certificate is examined. `last_seen` is now.
  static std::expected<PeerInfo, Error> from_certificate(std::span<const std::uint8_t> der);

  std::string debug_string() const;
  friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

// The three values read from one certificate on the way to a `PeerInfo`.
struct CertInfo {
  std::string common_name;
  std::string alt_name;  // the first alternative name's text; empty when it is not a dNSName
  std::array<std::uint8_t, 32> digest{};

  static std::expected<CertInfo, Error> from_data(std::span<const std::uint8_t> der);
};

}  // namespace tessa_peer_identity
