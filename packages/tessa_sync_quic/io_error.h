// The I/O error of the blocking stream halves and of the UDP socket: a kind the callers branch on,
// the operating system's code when there is one, and a text. The kinds and the debug form match
// the network package's I/O error, so transports convert one into the other field by field.
#pragma once

#include <string>
#include <string_view>

namespace tessa_sync_quic {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

std::string_view io_error_kind_name(IoErrorKind kind);
IoErrorKind io_error_kind_from_errno(int code);

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_code = 0;  // errno value; 0 when the error did not come from the operating system
  std::string message;

  static IoError from_errno(int code);
  static IoError custom(IoErrorKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

  // The message, with " (os error N)" for operating-system errors.
  std::string to_string() const;
  // Os { code: 98, kind: AddrInUse, message: "Address already in use" } or
  // Custom { kind: UnexpectedEof, error: "Stream closed/finished" }.
  std::string debug_string() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace tessa_sync_quic
