// The one-time import of the previous generation's state: the property-list state file and the
// pairing secrets of its preferences file, written into a freshly opened main tree. Both run
// synchronously on the opening thread, write only through the nodes' setters, take no locks of
// their own, and never log a secret.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik_runtime/sorvik_runtime/store/types.h"

namespace sorvik_runtime::store {
class GlobalState;
}

namespace sorvik_runtime::store::legacy_importer {

// The property-list reader's failure (a missing file is one).
struct Error {
  std::string plist_debug;  // the reader error's debug form
  std::string plist_text;   // the reader error's text
  // "Plist(<reader error debug form>)".
  std::string debug() const { return "Plist(" + plist_debug + ")"; }
  // "Error parsing plist: <reader error text>".
  std::string display() const { return "Error parsing plist: " + plist_text; }
};

// Reads the legacy state file and copies every setting it knows into `root`; an error only when
// the file cannot be read as a property list with a "G" dictionary (nothing is written then).
std::expected<void, Error> import_legacy_statesync_storage(const std::filesystem::path& path, GlobalState& root);
// Copies the legacy pairing secret of the preferences file into "connectivity.secret"; an error
// only when the file cannot be read as a property list.
std::expected<void, Error> import_legacy_secret(const std::filesystem::path& path, GlobalState& root);

// The legacy point text "{x, y}" (the rule of the pressure-curve import).
std::optional<types::Point> parse_apple_point_str(std::string_view text);

}  // namespace sorvik_runtime::store::legacy_importer
