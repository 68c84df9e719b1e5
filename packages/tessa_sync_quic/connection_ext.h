// `protocol_string`: the application protocol identifier (ALPN) that a connection's TLS handshake
// negotiated, as text.
#pragma once

#include "tessa_sync_quic/error.h"

#include <expected>
#include <optional>
#include <string>

namespace tessa_sync_quic::internal {
class ConnectionCore;
}

namespace tessa_sync_quic::connection_ext {

// InvalidProtocol (after an error log) when none was negotiated or it is not UTF-8; the
// connection is left untouched.
std::expected<std::string, Error> protocol_string(internal::ConnectionCore& connection);
// The same decision on the negotiated bytes (none: no protocol negotiated).
std::expected<std::string, Error> protocol_string(const std::optional<std::string>& negotiated);

}  // namespace tessa_sync_quic::connection_ext
