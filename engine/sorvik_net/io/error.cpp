/*
 * Turns system error numbers, and failures the network code finds itself, into one error value,
 * and that value into text. A shared convention joins the methods: an error from the system keeps
 * its number, one made by custom carries code 0. Both text forms branch on that 0, so it decides
 * which wording a reader sees.
 */
#include "sorvik_net/io/error.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>

namespace sorvik_net::io {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ConnectionRefused: return "ConnectionRefused";
    case ErrorKind::ConnectionReset: return "ConnectionReset";
    case ErrorKind::NotConnected: return "NotConnected";
    case ErrorKind::AddrInUse: return "AddrInUse";
    case ErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::Unsupported: return "Unsupported";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::OutOfMemory: return "OutOfMemory";
    case ErrorKind::Other: return "Other";
  }
  // Reached only by a value that matches none of the enumerators listed above.
  return "Other";
}

ErrorKind kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EPIPE: return ErrorKind::BrokenPipe;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so this label covers both and a second
    // one would not compile.
    case EAGAIN: return ErrorKind::WouldBlock;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINTR: return ErrorKind::Interrupted;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case EOPNOTSUPP: return ErrorKind::Unsupported;
    default: return ErrorKind::Other;
  }
}

// Pass a saved, nonzero errno: a later library call can overwrite errno, and code 0 would print as
// a custom error.
IoError IoError::from_errno(int code) {
  return IoError{kind_from_errno(code), code, std::strerror(code)};
}

IoError IoError::custom(ErrorKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

IoError IoError::unexpected_eof() { return custom(ErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

std::string IoError::to_string() const {
  // ECONNREFUSED is 111 on Linux, which gives "Connection refused (os error 111)".
  if (os_code != 0) return fmt::format("{} (os error {})", message, os_code);
  return message;
}

std::string IoError::debug() const {
  // Doubled braces print as single ones; quotes inside the message are not escaped.
  if (os_code != 0) return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", os_code, kind_name(kind), message);
  return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", kind_name(kind), message);
}

}  // namespace sorvik_net::io
