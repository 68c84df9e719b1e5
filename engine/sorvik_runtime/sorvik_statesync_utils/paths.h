// Where a root's store file lies: <data folder>/<organization>/<bundle name>/<name>.<side>.state_sync.json,
// and its backup beside it with the extension "bak". Nothing here touches the disk.
#pragma once

#include <filesystem>
#include <string>

#include "sorvik_runtime/sorvik_runtime_core/sync.h"
#include "tessa_identity/app_identity.h"

namespace sorvik_statesync_utils::paths {

using sorvik_runtime_core::sync::Origin;

struct DbNameComponents {
  std::string name;
  std::string suffix = "state_sync.json";
  Origin origin = Origin::Server;

  // "<name>.<Client|Server|Either>.<suffix>".
  std::string to_string() const;
};

struct DbPathComponents {
  std::filesystem::path directory;
  DbNameComponents file_name;

  std::filesystem::path into_path() && { return directory / file_name.to_string(); }
};

// The parts of the store path of `identity` and `origin`. Throws std::runtime_error when the
// per-user application-data folder cannot be determined (no home folder at all).
DbPathComponents default_path(tessa_identity::AppIdentity identity, Origin origin);

// The store path with its last extension replaced by "bak" (never appended).
std::filesystem::path backup_filename(const std::filesystem::path& store_path);

}  // namespace sorvik_statesync_utils::paths

namespace sorvik_statesync_utils {
using paths::backup_filename;
using paths::default_path;
}  // namespace sorvik_statesync_utils
