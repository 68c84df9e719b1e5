// The per-user folders of this package: the engine's XDG base directories, with a folder that
// cannot be determined logged under "tessa_sysinfo::dirs". Only dirs.cpp and its tests use this.
#pragma once

#include <filesystem>
#include <optional>

#include "sorvik_utils/fs/base_dirs.h"

namespace tessa_sysinfo::internal {

using sorvik_utils::fs::base_dirs::base_dir;
using sorvik_utils::fs::base_dirs::BaseDir;
using sorvik_utils::fs::base_dirs::Environment;
using sorvik_utils::fs::base_dirs::home_dir;
using sorvik_utils::fs::base_dirs::variable_name;

// base_dir, with a failure logged at error level and read as none.
std::optional<std::filesystem::path> path_for_dir(BaseDir kind, const Environment& env);

}  // namespace tessa_sysinfo::internal
