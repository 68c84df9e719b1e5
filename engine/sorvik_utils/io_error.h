// The I/O error of sockets and streams: a kind the callers branch on, the operating system's code
// when there is one, and a text. Plain value; copyable between threads.
#pragma once

#include <string>
#include <string_view>

namespace sorvik_utils::io {

enum class ErrorKind {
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

std::string_view kind_name(ErrorKind kind);
ErrorKind kind_from_errno(int code);

struct IoError {
  ErrorKind kind = ErrorKind::Other;
  int os_code = 0;  // errno value, 0 when the error did not come from the operating system
  std::string message;

  static IoError from_errno(int code);
  static IoError custom(ErrorKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }
  // The "failed to fill whole buffer" end-of-file error of short reads.
  static IoError unexpected_eof() { return custom(ErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

  bool is_os(int code) const { return os_code != 0 && os_code == code; }
  // Display text: the message, with " (os error N)" for operating-system errors.
  std::string to_string() const;
  // Os { code: 111, kind: ConnectionRefused, message: "Connection refused" } or
  // Custom { kind: UnexpectedEof, error: "Stream closed/finished" }.
  std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace sorvik_utils::io
