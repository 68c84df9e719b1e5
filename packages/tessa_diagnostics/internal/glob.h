// The wildcard matcher of the log diagnostics: glob(3) with shell conventions ("*" within one
// component, case-sensitive, hidden names matched too, folders as well as files), results in
// ascending bytewise order. Used only inside this package.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessa_diagnostics::internal {

// `literal` with a backslash before each of *?[]\, so that it matches only itself.
std::string glob_escape(std::string_view literal);

// The paths that match `pattern`. A folder on the way that cannot be read is logged
// ("could not access file: {}, skipping...") and left out; a pattern the matcher cannot run is
// logged ("bug: invalid glob pattern ({}): {}") and matches nothing.
std::vector<std::filesystem::path> glob_paths(const std::string& pattern);

// The last component of a matched path as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string entry_name(const std::filesystem::path& path);

}  // namespace tessa_diagnostics::internal
