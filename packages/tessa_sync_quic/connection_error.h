// Why a QUIC connection ended or could not be established: the reason the QUIC layer reports for
// an established or establishing connection. Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace tessa_sync_quic {

struct ConnectionError {
  enum class Kind {
    VersionMismatch,    // the peer implements none of our QUIC versions
    TransportError,     // raised on this side (e.g. a failed handshake); `code`, `reason`
    ConnectionClosed,   // the peer's transport-level CONNECTION_CLOSE; `code`, `frame_type`, `reason`
    ApplicationClosed,  // the peer's application-level CONNECTION_CLOSE; `code`, `reason`
    Reset,              // stateless reset by the peer
    TimedOut,           // idle or handshake time-out
    LocallyClosed,      // closed on this side
    CidsExhausted,
  };

  Kind kind = Kind::LocallyClosed;
  std::uint64_t code = 0;
  std::uint64_t frame_type = 0;
  std::string reason;  // reason phrase bytes as received or raised

  static ConnectionError transport(std::uint64_t code, std::string reason) { return {Kind::TransportError, code, 0, std::move(reason)}; }
  static ConnectionError peer_closed(std::uint64_t code, std::uint64_t frame_type, std::string reason) {
    return {Kind::ConnectionClosed, code, frame_type, std::move(reason)};
  }
  static ConnectionError application_closed(std::uint64_t code, std::string reason) {
    return {Kind::ApplicationClosed, code, 0, std::move(reason)};
  }
  static ConnectionError of(Kind kind) { return {kind, 0, 0, {}}; }

  std::string to_string() const;
  std::string debug_string() const;
  friend bool operator==(const ConnectionError&, const ConnectionError&) = default;
};

// The transport error code's name (RFC 9000 20.1; 0x100-0x1ff as "crypto error N").
std::string transport_error_code_name(std::uint64_t code);

}  // namespace tessa_sync_quic
