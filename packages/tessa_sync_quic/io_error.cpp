/*
 * Classifies system error numbers into portable kinds and renders I/O errors as text.
 * IoError::from_errno combines the kind with the system's message, and the two formatting methods
 * then choose their layout by whether `os_code` is zero.
 */
#include "tessa_sync_quic/io_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tessa_sync_quic {

std::string_view io_error_kind_name(IoErrorKind kind) {
  // There is no default case, so a compiler can warn when a new kind lacks a name. The return
  // after the switch covers values outside the enumeration.
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
    case IoErrorKind::ConnectionReset: return "ConnectionReset";
    case IoErrorKind::ConnectionAborted: return "ConnectionAborted";
    case IoErrorKind::NotConnected: return "NotConnected";
    case IoErrorKind::AddrInUse: return "AddrInUse";
    case IoErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  return "Other";
}

// Numbers without a case, 0 included, become Other. InvalidData, WriteZero and UnexpectedEof have
// no errno here, so they come only from code that sets them itself.
IoErrorKind io_error_kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    case EPIPE: return IoErrorKind::BrokenPipe;
    // On Linux EWOULDBLOCK has the same value, so a second case label for it would not compile.
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Other;
  }
}

IoError IoError::from_errno(int code) {
  char buffer[256];
  // This is the GNU form, which returns the text and may leave `buffer` untouched, so the returned
  // pointer has to be used.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return IoError{io_error_kind_from_errno(code), code, text};
}

std::string IoError::to_string() const {
  // Zero means no system call stands behind the error. On Linux, ECONNREFUSED gives "Connection
  // refused (os error 111)"; with code 0 the message stands alone.
  if (os_code != 0) return fmt::format("{} (os error {})", message, os_code);
  return message;
}

std::string IoError::debug_string() const {
  // Doubled braces print as single ones: Os { code: 111, kind: ConnectionRefused, message:
  // "Connection refused" }.
  if (os_code != 0) return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", os_code, io_error_kind_name(kind), message);
  return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", io_error_kind_name(kind), message);
}

}  // namespace tessa_sync_quic
