/*
 * Turns a ConnectionError into text. to_string gives a readable sentence for the user, built from
 * the kind, the description of the code and the peer's reason phrase, while debug_string names the
 * kind and lists the raw fields for logs. Both switch on the kind and read code, frame_type and
 * reason just for the kinds that carry them. Codes of the transport layer go through
 * transport_error_code_name; application codes are printed as plain numbers, since their meaning
 * belongs to the application.
 */
#include "tessa_sync_quic/connection_error.h"

#include <fmt/format.h>

namespace tessa_sync_quic {

std::string transport_error_code_name(std::uint64_t code) {
  switch (code) {
    case 0x0: return "the connection is being closed abruptly in the absence of any error";
    case 0x1: return "the endpoint encountered an internal error and cannot continue with the connection";
    case 0x2: return "the server refused to accept a new connection";
    case 0x3: return "received more data than permitted in advertised data limits";
    case 0x4: return "received a frame for a stream identifier that exceeded advertised the stream limit for the corresponding stream type";
    case 0x5: return "received a frame for a stream that was not in a state that permitted that frame";
    case 0x6: return "received a STREAM frame or a RESET_STREAM frame containing a different final size to the one already established";
    case 0x7: return "received a frame that was badly formatted";
    case 0x8: return "received transport parameters that were badly formatted";
    case 0x9: return "the number of connection IDs provided by the peer exceeds the advertised active_connection_id_limit";
    case 0xa: return "detected an error with protocol compliance that was not covered by more specific error codes";
    case 0xb: return "received an invalid Retry Token in a client Initial";
    case 0xc: return "the application or application protocol caused the connection to be closed during the handshake";
    case 0xd: return "received more data in CRYPTO frames than can be buffered";
    case 0xe: return "key update error";
    case 0xf: return "the endpoint has reached the confidentiality or integrity limit for the AEAD algorithm";
    case 0x10: return "no viable network path exists";
    default: break;
  }
  // In this range the low byte is the TLS alert. 0x128 & 0xff is 0x28, so the text ends in "error
  // 40", which is handshake_failure.
  if (code >= 0x100 && code <= 0x1ff) return fmt::format("the cryptographic handshake failed: error {}", code & 0xff);
  // Keeps the number in hexadecimal with its prefix, so 0x200 gives "unknown error 0x200".
  return fmt::format("unknown error {:#x}", code);
}

std::string ConnectionError::to_string() const {
  // Adds the reason after a colon, or nothing when it is empty. ConnectionClosed with code 0x2 and
  // reason "busy" gives "closed by peer: the server refused to accept a new connection: busy".
  const auto with_reason = [this](std::string head) {
    if (!reason.empty()) head += fmt::format(": {}", reason);
    return head;
  };
  switch (kind) {
    case Kind::VersionMismatch: return "peer doesn't implement any supported version";
    case Kind::TransportError: return with_reason(transport_error_code_name(code));
    case Kind::ConnectionClosed: return "closed by peer: " + with_reason(transport_error_code_name(code));
    case Kind::ApplicationClosed: return "closed by peer application: " + with_reason(fmt::format("error {}", code));
    case Kind::Reset: return "reset by peer";
    case Kind::TimedOut: return "timed out";
    case Kind::LocallyClosed: return "closed";
    case Kind::CidsExhausted: return "CIDs exhausted";
  }
  // Reached when kind holds a value outside the enumeration, as each enumerator returns above.
  return "closed";
}

std::string ConnectionError::debug_string() const {
  switch (kind) {
    case Kind::VersionMismatch: return "VersionMismatch";
    // Doubled braces print as single ones. Transport codes are shown in hexadecimal, application
    // codes in decimal.
    case Kind::TransportError: return fmt::format("TransportError(Error {{ code: {:#x}, reason: \"{}\" }})", code, reason);
    case Kind::ConnectionClosed:
      return fmt::format("ConnectionClosed(ConnectionClose {{ error_code: {:#x}, frame_type: {:#x}, reason: \"{}\" }})", code, frame_type, reason);
    case Kind::ApplicationClosed: return fmt::format("ApplicationClosed(ApplicationClose {{ error_code: {}, reason: \"{}\" }})", code, reason);
    case Kind::Reset: return "Reset";
    case Kind::TimedOut: return "TimedOut";
    case Kind::LocallyClosed: return "LocallyClosed";
    case Kind::CidsExhausted: return "CidsExhausted";
  }
  return "LocallyClosed";
}

}  // namespace tessa_sync_quic
