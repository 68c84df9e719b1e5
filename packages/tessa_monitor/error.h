// Why a display query failed.
#pragma once

#include <string>
#include <variant>

#include "tessa_monitor/macos/error.h"

namespace tessa_monitor {

namespace macos {
struct InvalidDisplay {
  bool operator==(const InvalidDisplay&) const = default;
};

// A failure of the display services.
struct Error {
  std::variant<error::CGError, InvalidDisplay> kind;

  std::string to_string() const;  // the CGError's text, or "invalid display"
  std::string debug() const;      // "CgError(CGError { .. })" or "InvalidDisplay"
  bool operator==(const Error&) const = default;
};
}  // namespace macos

struct NotFound {
  bool operator==(const NotFound&) const = default;
};

struct Error {
  std::variant<macos::Error, NotFound> kind;  // Os or NotFound

  static Error os(macos::Error e) { return Error{std::move(e)}; }
  static Error not_found() { return Error{NotFound{}}; }
  bool is_not_found() const { return std::holds_alternative<NotFound>(kind); }
  std::string to_string() const;  // "monitor not found", or the wrapped error's text
  std::string debug() const;      // "Os(..)" or "NotFound"
  bool operator==(const Error&) const = default;
};

}  // namespace tessa_monitor
