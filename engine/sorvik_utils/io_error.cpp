/*
 * Builds I/O errors from errno values and renders them as text. from_errno combines the kind from
 * a fixed mapping with the system's message, which a process-wide cache keeps per code. to_string
 * and debug then choose their form by os_code alone: nonzero means an operating-system error, 0 a
 * custom one.
 */
#include "sorvik_utils/io_error.h"

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace sorvik_utils::io {

// The switch has no default, so compilers can warn when a new enumerator lacks a name; the final
// return covers values outside the enumeration.
std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ConnectionRefused: return "ConnectionRefused";
    case ErrorKind::ConnectionReset: return "ConnectionReset";
    case ErrorKind::ConnectionAborted: return "ConnectionAborted";
    case ErrorKind::NotConnected: return "NotConnected";
    case ErrorKind::AddrInUse: return "AddrInUse";
    case ErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::Unsupported: return "Unsupported";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::OutOfMemory: return "OutOfMemory";
    case ErrorKind::Other: return "Other";
  }
  return "Other";
}

// InvalidData, WriteZero and UnexpectedEof have no errno here and arise only through custom
// errors. EWOULDBLOCK needs no case of its own, since on Linux it equals EAGAIN and a second label
// would not compile.
ErrorKind kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EAGAIN: return ErrorKind::WouldBlock;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINTR: return ErrorKind::Interrupted;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case ENOSYS:
    case EOPNOTSUPP: return ErrorKind::Unsupported;
    default: return ErrorKind::Other;
  }
}

namespace {

std::string system_text(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);  // GNU form: thread-safe, returns the text
}

// The system's text of each code, looked up once: strerror_r goes through the message catalogue
// at every call, and a datagram reader meets EAGAIN twice per datagram. The texts are those of
// the locale in force at a code's first use; the process sets its locale before any socket.
class ErrnoTexts {
 public:
  // Codes outside 0 to 255 bypass the cache, which keeps the index in range. Threads that meet a
  // new code together wait for one lookup; afterwards the text never changes, so it is read
  // without a lock. If the lookup throws, the flag stays unset and the next call tries again.
  std::string text(int code) {
    if (code < 0 || code >= kCached) return system_text(code);
    Slot& slot = slots_[static_cast<std::size_t>(code)];
    std::call_once(slot.made, [&] { slot.text = system_text(code); });
    return slot.text;
  }

 private:
  static constexpr int kCached = 256;  // Linux codes end at 133
  struct Slot {
    std::once_flag made;
    std::string text;
  };
  // A once_flag can be neither copied nor moved, so the slots are built in place and stay there.
  std::array<Slot, kCached> slots_;
};

}  // namespace

IoError IoError::from_errno(int code) {
  // Built on the first call, which C++ makes thread-safe, and shared by all later ones.
  static ErrnoTexts texts;
  return IoError{kind_from_errno(code), code, texts.text(code)};
}

std::string IoError::to_string() const {
  if (os_code != 0) return fmt::format("{} (os error {})", message, os_code);
  return message;
}

std::string IoError::debug() const {
  if (os_code != 0) return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", os_code, kind_name(kind), message);
  return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", kind_name(kind), message);
}

}  // namespace sorvik_utils::io
