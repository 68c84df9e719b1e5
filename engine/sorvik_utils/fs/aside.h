// Keeping a damaged file instead of replacing it: the file is renamed beside itself to
// "<name>.corrupt-<UTC time>" (then "-1", "-2", ... when that name is taken), never over another
// file, so that each damaged copy stays for the user to recover by hand.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace sorvik_utils::fs {

// ".corrupt-20240101T000000Z" for the present moment (UTC, to the second).
std::string corrupt_suffix();

// `name` with the suffix, and "-<attempt>" after it for attempts after the first.
std::string corrupt_name(const std::string& name, const std::string& suffix, int attempt);

// Renames what is at `path` (not following a symbolic link) to a free corrupt name beside it and
// returns the new path; none when nothing is at `path`. A regular file gets mode 0600.
std::expected<std::optional<std::filesystem::path>, std::error_code> move_aside(const std::filesystem::path& path);

}  // namespace sorvik_utils::fs
