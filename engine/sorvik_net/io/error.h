// The I/O error of the network package: a kind the callers branch on, the operating system's code
// when there is one, and a text. Plain value; movable and copyable between threads.
#pragma once

#include <string>
#include <string_view>

namespace sorvik_net::io {

enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

std::string_view kind_name(ErrorKind kind);

struct IoError {
  ErrorKind kind = ErrorKind::Other;
  int os_code = 0;  // errno value, 0 when the error did not come from the operating system
  std::string message;

  static IoError from_errno(int code);
  static IoError custom(ErrorKind kind, std::string message);
  // The "failed to fill whole buffer" end-of-file error of short reads.
  static IoError unexpected_eof();

  bool is_os(int code) const { return os_code != 0 && os_code == code; }
  // Display text: the message, with " (os error N)" for operating-system errors.
  std::string to_string() const;
  // Debug text, e.g. Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }.
  std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

ErrorKind kind_from_errno(int code);

}  // namespace sorvik_net::io
