// How TovelState comes into being: its (empty) step table, load, rebuild, the in-memory root and
// the store path.
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"

namespace sorvik_statesync_tovel {

// No schema step exists, so the version is ignored and the store is left untouched; success is
// reported whatever version is passed.
std::expected<void, sorvik_runtime_core::migration::Error> TovelState::migrate(node::StateStore&, std::uint32_t) {
  return {};
}

std::filesystem::path TovelState::default_path(tessa_identity::AppIdentity identity, node::Origin origin) {
  auto parts = sorvik_statesync_utils::default_path(identity, origin);
  // The suffix is added to the file name alone, so the directory stays the one the shared helper
  // chose for this identity and origin.
  parts.file_name.name += "-AppState";
  // into_path is called on an rvalue, so parts must not be used after this line.
  return std::move(parts).into_path();
}

std::expected<TovelState, LoadError> TovelState::load_from_location(const std::filesystem::path& path) {
  return sorvik_statesync_utils::load_from_location<TovelState>(path);
}

std::expected<TovelState, LoadError> TovelState::load(const tessa_identity::AppInfo& info, node::Origin origin) {
  return load_from_location(default_path(info.identity.app_identity, origin));
}

// Resolves the path exactly as load does, so for the same info and origin both work on the same
// file. Failures come back as the core Error here, not as LoadError.
std::expected<TovelState, sorvik_runtime_core::Error> TovelState::rebuild(const tessa_identity::AppInfo& info,
                                                                          node::Origin origin) {
  return sorvik_statesync_utils::rebuild_at_location<TovelState>(default_path(info.identity.app_identity, origin));
}

// Hands over info and origin instead of a finished path, and also reports the core Error, so a
// caller of this function never handles LoadError.
std::expected<TovelState, sorvik_runtime_core::Error> TovelState::load_or_rebuild(const tessa_identity::AppInfo& info,
                                                                                  node::Origin origin) {
  return sorvik_statesync_utils::load_or_rebuild<TovelState>(info, origin);
}

std::expected<TovelState, LoadError> TovelState::temporary() { return sorvik_statesync_utils::temporary<TovelState>(); }

}  // namespace sorvik_statesync_tovel
