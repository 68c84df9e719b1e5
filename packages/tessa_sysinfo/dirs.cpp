/*
 * Maps each public folder query to a folder kind and passes it, with the process environment, to
 * the internal resolver, keeping no state between calls.
 */
#include "tessa_sysinfo/dirs.h"

#include "tessa_sysinfo/internal/base_dirs.h"

namespace tessa_sysinfo::dirs {

using internal::BaseDir;
using internal::Environment;

std::optional<std::filesystem::path> data_dir() { return internal::path_for_dir(BaseDir::Data, Environment::process()); }
std::optional<std::filesystem::path> config_dir() { return internal::path_for_dir(BaseDir::Config, Environment::process()); }
std::optional<std::filesystem::path> log_dir() { return internal::path_for_dir(BaseDir::State, Environment::process()); }
std::optional<std::filesystem::path> cache_dir() { return internal::path_for_dir(BaseDir::Cache, Environment::process()); }
// Forwards instead of naming a folder kind, so a change to log_dir carries over here.
std::optional<std::filesystem::path> desktop_dir() { return log_dir(); }
std::optional<std::filesystem::path> home_dir() { return internal::home_dir(Environment::process()); }

}  // namespace tessa_sysinfo::dirs
