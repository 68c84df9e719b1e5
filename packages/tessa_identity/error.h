// The errors of this package: a refused bundle-identifier text, a byte or name that is no value of
// an enumeration, and a second setting of the process-wide identity.
#pragma once

#include <string>
#include <system_error>

namespace tessa_identity {

// A bundle identifier that cannot be normalised. It is an input error (`code()` is
// std::errc::invalid_argument) whose text is one of the fixed "Invalid BundleID string, ..."
// messages; the refused text itself is never part of it.
struct BundleIdError {
  std::string message;

  std::error_code code() const { return std::make_error_code(std::errc::invalid_argument); }
  const std::string& to_string() const { return message; }
  bool operator==(const BundleIdError&) const = default;
};

// A stored byte, name or record that does not decode to a value of this package, e.g.
// "invalid value: integer `17`, expected enum AppIdentity".
struct ValueError {
  std::string message;

  const std::string& to_string() const { return message; }
  bool operator==(const ValueError&) const = default;
};

// A second attempt to set the process-wide identity; the stored identity stays.
struct SetIdentityError {
  std::string_view to_string() const { return "Cannot set global_identity more than once"; }
  bool operator==(const SetIdentityError&) const = default;
};

}  // namespace tessa_identity
