// Files on disk as archive entries: one file's bytes, or one `Data` entry per file matching a
// wildcard pattern (see internal/glob.h for the matcher's conventions). Run on the report's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessa_diagnostics/diagnostic.h"
#include "tessa_diagnostics/error.h"

namespace tessa_diagnostics {

// The file's bytes when the path exists ("Found {}..." with `name`); empty bytes after a warning
// when there is no path or nothing there. A path that exists but cannot be read, a folder among
// them, is Io.
std::expected<std::string, Error> data_from_path(const std::optional<std::filesystem::path>& path,
                                                 std::string_view name);

// One `Data` entry per match in the matcher's order, named by the file's own name; the first file
// that fails to read fails the whole call.
std::expected<std::vector<DiagnosticOutput>, Error> container_from_glob(const std::string& pattern);

// The same for the matches `take` accepts (given the path and the entry's name).
std::expected<std::vector<DiagnosticOutput>, Error> container_from_glob(
    const std::string& pattern, const std::function<bool(const std::filesystem::path&, const std::string&)>& take);

// A diagnostic's output named `name` holding the entries, or their error.
std::expected<DiagnosticOutput, Error> container_output(std::string name,
                                                        std::expected<std::vector<DiagnosticOutput>, Error> entries);

}  // namespace tessa_diagnostics
