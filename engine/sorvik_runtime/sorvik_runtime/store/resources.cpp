/*
 * Loads a default file's bytes and words the failures. The typed loader in the header calls
 * read_file first and decodes only if that succeeds, so an error's kind tells which step failed.
 */
#include "sorvik_runtime/sorvik_runtime/store/resources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/fs/resources.h"

namespace sorvik_runtime::store::resources {

std::string SystemDefaultsError::text() const {
  // The system's detail is left out for IoError; only debug() shows it.
  return kind == Kind::IoError ? std::string("Error reading default file") : "Invalid JSON: " + detail;
}

std::string SystemDefaultsError::debug() const {
  return (kind == Kind::IoError ? "IoError(" : "JsonError(") + detail + ")";
}

std::filesystem::path defaults_path() { return sorvik_utils::fs::resources_folder(); }

std::expected<std::string, SystemDefaultsError> read_file(const std::filesystem::path& path) {
  auto bytes = sorvik_utils::fs::read_file(path);
  if (bytes) return std::move(*bytes);
  // On Linux, a missing file gives code 2 and the detail "No such file or directory (os error 2)".
  const int err = bytes.error().value();
  return std::unexpected(SystemDefaultsError{SystemDefaultsError::Kind::IoError,
                                             std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"});
}

}  // namespace sorvik_runtime::store::resources
