/*
 * Derives the paths of an application's preference files and moves their bytes to and from disk.
 * The identity and the configuration directory are settled once, when the object is made, and the
 * path methods only combine them. Contents pass through as plain bytes; encoding happens before
 * storing.
 */
#include "tessa_prefs/project_prefs.h"

#include <fmt/format.h>

#include <system_error>

#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/fs/temp_file.h"
#include "tessa_sysinfo/dirs.h"

namespace tessa_prefs {

namespace {

// Preferences are not secrets: readable by all, as a file made under the usual 022 mask.
constexpr mode_t kFileMode = 0644;

std::string_view or_empty_mark(std::string_view part) { return part.empty() ? "{empty}" : part; }

sorvik_utils::io::IoError io_error(const std::error_code& code) { return sorvik_utils::io::IoError::from_errno(code.value()); }

}  // namespace

std::expected<std::string, PrefsError> load_bytes(const std::filesystem::path& path) {
  auto bytes = sorvik_utils::fs::read_file(path);
  if (bytes) return std::move(*bytes);
  // A missing file is no error: the empty string it yields is read by from_bytes as a default
  // value. Other failures are passed on.
  if (bytes.error() == std::errc::no_such_file_or_directory) return std::string();
  return std::unexpected(PrefsError{Io{io_error(bytes.error())}});
}

std::expected<void, sorvik_utils::io::IoError> store_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code code;
  // Directories that already exist are not an error, so this can run before every store.
  std::filesystem::create_directories(path.parent_path(), code);  // 0777 less the process's mask
  if (code) return std::unexpected(io_error(code));
  auto written = sorvik_utils::fs::write_atomically(path, bytes, kFileMode);
  if (!written) return std::unexpected(io_error(written.error()));
  return {};
}

std::expected<ProjectPrefs, PrefsError> ProjectPrefs::from(std::string_view qualifier, std::string_view organization,
                                                           std::string_view application) {
  // Tested before the directory lookup, so a bad identity is reported even where no configuration
  // directory can be found.
  if (qualifier.empty() || organization.empty() || application.empty()) {
    return std::unexpected(PrefsError{BadAppIdentity{fmt::format("{}.{}.{}", or_empty_mark(qualifier),
                                                                 or_empty_mark(organization), or_empty_mark(application))}});
  }
  auto dir = tessa_sysinfo::dirs::config_dir();
  if (!dir) return std::unexpected(PrefsError{NoProjectPrefsDirResolved{}});
  return ProjectPrefs(fmt::format("{}.{}.{}", qualifier, organization, application), std::move(*dir));
}

std::filesystem::path ProjectPrefs::default_path() const {
  // The extension is appended as text because the identity has points of its own: replacing the
  // extension of "com.example.app" would lose "app".
  return prefs_dir_ / fmt::format("{}.{}", app_identity_, extension(PrefsFormat::Plist));
}

std::filesystem::path ProjectPrefs::custom_prefs_path(std::string_view name, PrefsFormat format) const {
  // The formats share one extension, so the same name gives the same path whichever format is
  // asked for.
  return prefs_dir_ / fmt::format("{}.{}", name, extension(format));
}

std::expected<void, PrefsError> ProjectPrefs::store_to(const std::filesystem::path& path,
                                                       const std::expected<std::string, PrefsError>& bytes) {
  // A failed encoding returns before the disk is touched, leaving an existing file as it was.
  if (!bytes) return std::unexpected(bytes.error());
  auto stored = store_bytes(path, *bytes);
  if (!stored) return std::unexpected(PrefsError{Io{std::move(stored.error())}});
  return {};
}

}  // namespace tessa_prefs
