/*
 * Decides which application protocol a connection speaks, from what its TLS handshake negotiated.
 * The overload for a connection copies the negotiated value out and leaves the decision to the
 * other one, which needs no live connection.
 */
#include "tessa_sync_quic/connection_ext.h"

#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"
#include "tessa_sync_quic/internal/connection_core.h"

namespace tessa_sync_quic::connection_ext {
namespace {
constexpr std::string_view kConnectionExtTarget = "tessa_sync_quic::connection_ext";
}

std::expected<std::string, Error> protocol_string(const std::optional<std::string>& negotiated) {
  // An empty name counts as none at all, so callers that get a value have a non-empty string.
  if (!negotiated || negotiated->empty()) {
    sorvik_utils::log::error(kConnectionExtTarget, "ALPN protocol missing from TLS handshake");
    return std::unexpected(Error::invalid_protocol());
  }
  if (!sorvik_utils::utf8::is_valid(*negotiated)) {
    sorvik_utils::log::error(kConnectionExtTarget, "Invalid protocol: {}", "invalid utf-8 sequence");
    return std::unexpected(Error::invalid_protocol());
  }
  return *negotiated;
}

std::expected<std::string, Error> protocol_string(internal::ConnectionCore& connection) {
  std::optional<std::string> negotiated;
  // An empty optional keeps "nothing negotiated" apart from a negotiated value.
  if (connection.alpn_negotiated()) negotiated = connection.alpn();
  return protocol_string(negotiated);
}

}  // namespace tessa_sync_quic::connection_ext
