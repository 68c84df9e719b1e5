// Where an application's preference files lie: the identity "qualifier.organization.application"
// and the user's preferences folder. Reading a missing file gives the value's default; writing
// creates the folder and replaces the file atomically (a temporary file beside it, then a rename),
// so a reader sees the old list or the new one, never a torn one. A ProjectPrefs is a plain value;
// two writers of one file do not coordinate and the last rename wins.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tessa_prefs/plist_bytes.h"

namespace tessa_prefs {

// The whole file; a file that does not exist gives no bytes.
std::expected<std::string, PrefsError> load_bytes(const std::filesystem::path& path);
// Creates the missing folders, then replaces the file with `bytes`.
std::expected<void, sorvik_utils::io::IoError> store_bytes(const std::filesystem::path& path, std::string_view bytes);

class ProjectPrefs {
 public:
  // BadAppIdentity when a part is empty; NoProjectPrefsDirResolved without a preferences folder.
  static std::expected<ProjectPrefs, PrefsError> from(std::string_view qualifier, std::string_view organization,
                                                      std::string_view application);

  const std::string& app_identity() const { return app_identity_; }
  const std::filesystem::path& prefs_dir() const { return prefs_dir_; }

  // <folder>/<identity>.plist
  std::filesystem::path default_path() const;
  // <folder>/<name>.plist
  std::filesystem::path custom_prefs_path(std::string_view name, PrefsFormat format) const;

  template <typename T>
  std::expected<T, PrefsError> load(PrefsFormat format) const {
    return load_from<T>(default_path(), format);
  }
  template <typename T>
  std::expected<T, PrefsError> load_named(std::string_view name, PrefsFormat format) const {
    return load_from<T>(custom_prefs_path(name, format), format);
  }
  template <typename T>
  std::expected<void, PrefsError> store(const T& value, PrefsFormat format) const {
    return store_to(default_path(), to_bytes(value, format));
  }
  template <typename T>
  std::expected<void, PrefsError> store_named(std::string_view name, const T& value, PrefsFormat format) const {
    return store_to(custom_prefs_path(name, format), to_bytes(value, format));
  }

 private:
  ProjectPrefs(std::string app_identity, std::filesystem::path prefs_dir)
      : app_identity_(std::move(app_identity)), prefs_dir_(std::move(prefs_dir)) {}

  template <typename T>
  static std::expected<T, PrefsError> load_from(const std::filesystem::path& path, PrefsFormat format) {
    if (format != PrefsFormat::Plist) return std::unexpected(PrefsError{UnsupportedLoadFormat{}});
    auto bytes = load_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return from_bytes<T>(*bytes, format);
  }
  static std::expected<void, PrefsError> store_to(const std::filesystem::path& path,
                                                  const std::expected<std::string, PrefsError>& bytes);

  std::string app_identity_;
  std::filesystem::path prefs_dir_;
};

}  // namespace tessa_prefs
