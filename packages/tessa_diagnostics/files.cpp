#include "tessa_diagnostics/files.h"

#include <sys/stat.h>

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/log.h"
#include "tessa_diagnostics/internal/glob.h"
#include "tessa_diagnostics/internal/log_target.h"

namespace tessa_diagnostics {

using internal::kLogTarget;

std::expected<std::string, Error> data_from_path(const std::optional<std::filesystem::path>& path,
                                                 std::string_view name) {
  struct stat st {};
  if (path && ::stat(path->c_str(), &st) == 0) {
    sorvik_utils::log::info(kLogTarget, "Found {}...", name);
    auto bytes = sorvik_utils::fs::read_file(*path);
    if (!bytes) return std::unexpected(Error::io_errno(bytes.error().value()));
    return std::move(*bytes);
  }
  sorvik_utils::log::warn(
      kLogTarget, "{} not present in the expected place: {}", name,
      path ? "Some(" + sorvik_utils::debug_text::quoted(path->native()) + ")" : std::string("None"));
  return std::string();
}

std::expected<std::vector<DiagnosticOutput>, Error> container_from_glob(const std::string& pattern) {
  return container_from_glob(pattern, [](const auto&, const auto&) { return true; });
}

std::expected<std::vector<DiagnosticOutput>, Error> container_from_glob(
    const std::string& pattern, const std::function<bool(const std::filesystem::path&, const std::string&)>& take) {
  std::vector<DiagnosticOutput> entries;
  for (const auto& path : internal::glob_paths(pattern)) {
    auto name = internal::entry_name(path);
    if (!take(path, name)) continue;
    auto bytes = data_from_path(path, name);
    if (!bytes) return std::unexpected(bytes.error());
    entries.push_back(DiagnosticOutput{Data{std::move(*bytes)}, std::move(name)});
  }
  return entries;
}

std::expected<DiagnosticOutput, Error> container_output(std::string name,
                                                        std::expected<std::vector<DiagnosticOutput>, Error> entries) {
  if (!entries) return std::unexpected(entries.error());
  return DiagnosticOutput{Container{std::move(*entries)}, std::move(name)};
}

}  // namespace tessa_diagnostics
