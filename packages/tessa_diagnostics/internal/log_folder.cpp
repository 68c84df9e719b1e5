/*
 * Builds the wildcard pattern for one identity's log files and logs the folder it settled on. The
 * caller supplies the file extension and both log messages.
 */
#include "tessa_diagnostics/internal/log_folder.h"

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/log.h"
#include "tessa_diagnostics/internal/glob.h"
#include "tessa_diagnostics/internal/log_target.h"
#include "tessa_sysinfo/dirs.h"
#include "tessa_tracing/builder.h"

namespace tessa_diagnostics::internal {

std::optional<std::string> identity_log_pattern(const tessa_identity::TessaIdentity& identity,
                                                std::string_view extension,
                                                fmt::format_string<const std::string&> missing,
                                                fmt::format_string<std::string> using_folder) {
  const auto stem = tessa_tracing::file_or_folder_name(identity);
  const auto log_dir = tessa_sysinfo::dirs::log_dir();
  if (!log_dir) {
    // `missing` is filled with the stem, `using_folder` with the quoted folder.
    sorvik_utils::log::warn(kLogTarget, missing, stem);
    return std::nullopt;
  }
  const auto folder = tessa_tracing::log_directory(stem, std::nullopt, log_dir);
  sorvik_utils::log::info(kLogTarget, using_folder, sorvik_utils::debug_text::quoted(folder.native()));
  // Folder and stem are escaped, the extension goes in as it is. Stem "app" with ".jsonl" gives
  // "app*.jsonl", which also matches "app2.jsonl", so a caller that needs exact names has to
  // filter.
  return fmt::format("{}/{}*{}", glob_escape(folder.native()), glob_escape(stem), extension);
}

}  // namespace tessa_diagnostics::internal
