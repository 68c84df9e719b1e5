// The package's error from build: the log folder could not be made, or the daily file writer
// could not start.
#pragma once

#include <string>

#include "sorvik_utils/io_error.h"

namespace tessa_tracing {

struct Error {
  enum class Kind { Io, Appender };

  Kind kind = Kind::Io;
  std::string context;  // Appender only: "failed to create log directory" or "failed to create initial log file"
  sorvik_utils::io::IoError os_error;

  static Error io(int os_code) { return Error{Kind::Io, {}, sorvik_utils::io::IoError::from_errno(os_code)}; }
  static Error appender(std::string context, int os_code) {
    return Error{Kind::Appender, std::move(context), sorvik_utils::io::IoError::from_errno(os_code)};
  }

  // "IO Error during logging directory creation: ..." or
  // "Failed to initialize tracing appender: <context>: ...".
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace tessa_tracing
