/*
 * Builds store paths by joining names, without looking at the files: default_path fills the parts,
 * into_path joins them, and backup_filename derives the backup's path from the result.
 */
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"

#include <stdexcept>

#include "tessa_sysinfo/dirs.h"

namespace sorvik_statesync_utils::paths {

std::string DbNameComponents::to_string() const {
  std::string out = name;
  out += '.';
  out += sorvik_runtime_core::sync::to_string(origin);
  out += '.';
  out += suffix;
  return out;
}

// The suffix keeps its default, so only the name and the origin vary in the file name.
DbPathComponents default_path(tessa_identity::AppIdentity identity, Origin origin) {
  const auto data = tessa_sysinfo::dirs::data_dir();
  if (!data) throw std::runtime_error("the per-user application-data folder can't be determined");
  const auto bundle = tessa_identity::bundle_id(identity);
  DbPathComponents parts;
  parts.directory = *data / bundle.organization() / bundle.name();
  parts.file_name.name = bundle.name();
  parts.file_name.origin = origin;
  return parts;
}

std::filesystem::path backup_filename(const std::filesystem::path& store_path) {
  std::filesystem::path backup = store_path;
  // Only ".json" is replaced, so the side stays in the name and the client's and server's backups
  // don't collide.
  backup.replace_extension("bak");
  return backup;
}

}  // namespace sorvik_statesync_utils::paths
