// The folder of the installed default resource files (pressure curves, key map, application
// profiles) and the loader that reads one of them as a typed value. The folder is the program's
// resources folder (sorvik_utils/fs/resources.h: beside the installed program, else
// $SORVIK_RESOURCES, else the source tree of the build tree the program runs from). Every call reads the file again; nothing is cached, so the
// defaults follow the installed files. Any thread may call; the environment is read each time.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "sorvik_utils/json/codec.h"

namespace sorvik_runtime::store::resources {

// The error of loading a default resource file.
struct SystemDefaultsError {
  enum class Kind { IoError, JsonError };
  Kind kind = Kind::IoError;
  std::string detail;  // the operating system's error text, or the JSON reader's error text

  // "Error reading default file", or "Invalid JSON: " and the reader's text.
  std::string text() const;
  // "IoError(<os error>)" or "JsonError(<reader error>)".
  std::string debug() const;
};

std::filesystem::path defaults_path();

// The whole content of a file; IoError when it cannot be opened or read.
std::expected<std::string, SystemDefaultsError> read_file(const std::filesystem::path& path);

template <typename T>
std::expected<T, SystemDefaultsError> load_defaults_from_path(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto value = sorvik_utils::json::decode_from<T>(*bytes);
  if (!value) return std::unexpected(SystemDefaultsError{SystemDefaultsError::Kind::JsonError, value.error().text()});
  return std::move(*value);
}

// The file `file_name` of the resources folder, read whole as one T.
template <typename T>
std::expected<T, SystemDefaultsError> load_defaults(std::string_view file_name) {
  return load_defaults_from_path<T>(defaults_path() / std::filesystem::path(file_name));
}

}  // namespace sorvik_runtime::store::resources
