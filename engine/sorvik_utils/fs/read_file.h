// Reading a whole file into memory, with the operating system's error when it cannot be read
// (std::errc::no_such_file_or_directory when it does not exist, so callers can tell absence apart).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace sorvik_utils::fs {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Everything left to read on an open descriptor, which stays open and owned by the caller.
std::expected<std::string, std::error_code> read_all(int fd);

}  // namespace sorvik_utils::fs
