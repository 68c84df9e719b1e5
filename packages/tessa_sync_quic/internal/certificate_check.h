// The peer-certificate decision that a TLS session hands to its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tessa_sync_quic::internal {

// A refusal of the peer's certificate: the reason phrase the QUIC close carries and the TLS alert.
struct CertificateRefusal {
  std::string reason;
  std::uint8_t alert = 40;  // handshake_failure
};

// Decides on the peer's end-entity certificate (DER); none → accepted. Called on the endpoint
// thread during the handshake, for one connection at a time; must not block long.
using CertificateCheck = std::function<std::optional<CertificateRefusal>(std::span<const std::uint8_t> der)>;

}  // namespace tessa_sync_quic::internal
