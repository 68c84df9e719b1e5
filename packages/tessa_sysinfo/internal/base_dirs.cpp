/*
 * Turns a failed folder lookup into an empty optional after one error line that names the variable
 * and carries the reason given by base_dir.
 */
#include "tessa_sysinfo/internal/base_dirs.h"

#include "sorvik_utils/log.h"

namespace tessa_sysinfo::internal {

std::optional<std::filesystem::path> path_for_dir(BaseDir kind, const Environment& env) {
  auto dir = base_dir(kind, env);
  if (!dir) {
    sorvik_utils::log::error("tessa_sysinfo::dirs", "Failed to get URL for directory: {}: {}", variable_name(kind), dir.error());
    return std::nullopt;
  }
  return std::move(*dir);
}

}  // namespace tessa_sysinfo::internal
