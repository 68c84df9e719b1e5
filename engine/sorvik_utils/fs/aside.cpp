/*
 * Moves a damaged file out of the way, inside its own folder. The time stamp is taken once, then
 * numbered names are tried in turn until a rename succeeds; the rename itself decides whether a
 * name is free, so two processes doing this at once cannot overwrite each other's copy.
 */
#include "sorvik_utils/fs/aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/core.h>

namespace sorvik_utils::fs {
namespace {
constexpr int kAttempts = 1000;
}

std::string corrupt_suffix() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return std::string(".corrupt-") + text;
}

// For "a.json" and suffix ".corrupt-T", attempt 0 gives "a.json.corrupt-T" and attempt 2 gives
// "a.json.corrupt-T-2".
std::string corrupt_name(const std::string& name, const std::string& suffix, int attempt) {
  return attempt == 0 ? name + suffix : fmt::format("{}{}-{}", name, suffix, attempt);
}

std::expected<std::optional<std::filesystem::path>, std::error_code> move_aside(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::filesystem::path>{};
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  const std::string suffix = corrupt_suffix();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string target = corrupt_name(path.string(), suffix, attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      // chmod follows symbolic links, so a moved link must skip this or its target's mode would
      // change.
      if (S_ISREG(st.st_mode)) ::chmod(target.c_str(), 0600);
      return std::optional<std::filesystem::path>{target};
    }
    // Only a taken name is worth another attempt; other errors would repeat.
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace sorvik_utils::fs
