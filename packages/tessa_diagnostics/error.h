// The package's error: what a report or one diagnostic can fail with, each kind with the text it
// displays. Plain value; copyable between threads.
#pragma once

#include <string>
#include <variant>

#include "sorvik_utils/io_error.h"

namespace tessa_diagnostics {

// No per-user folders for the bundle identifier (its display text, variant included).
struct InvalidProjectIdentity {
  std::string bundle_id;
  friend bool operator==(const InvalidProjectIdentity&, const InvalidProjectIdentity&) = default;
};
// A file or folder could not be read or written.
struct Io {
  sorvik_utils::io::IoError error;
  friend bool operator==(const Io&, const Io&) = default;
};
// A diagnostic failed in a way of its own: its id, or a short description of what failed.
struct Diagnosis {
  std::string what;
  friend bool operator==(const Diagnosis&, const Diagnosis&) = default;
};
// The archive writer refused: its own text.
struct Bundling {
  std::string message;
  friend bool operator==(const Bundling&, const Bundling&) = default;
};

struct Error {
  std::variant<InvalidProjectIdentity, Io, Diagnosis, Bundling> kind;

  static Error io_errno(int os_code) { return Error{Io{sorvik_utils::io::IoError::from_errno(os_code)}}; }

  // "{} is not a valid project identity", "io error: {}", "error while running the {} diagnosis",
  // "bundling error: {}".
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace tessa_diagnostics
