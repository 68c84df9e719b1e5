/*
 * Routes each keypath query of the workspace node by its first part. A keypath of one part is
 * looked up in this node's own table; a longer one goes to the recent-apps node or the profile
 * repository with the first part removed, and the child answers for itself. Two defaults depend on
 * the application identity, which is asked for again on each call.
 */
#include "sorvik_runtime/sorvik_runtime/store/workspace.h"

#include "tessa_identity/global_identity.h"

namespace sorvik_runtime::store::workspace {

bool vexa_settings_enabled_default() {
  return tessa_identity::global_identity().app_identity == tessa_identity::AppIdentity::VexaDisplay;
}

// Built on the function above, so the settings switch and the sidebar access mode cannot disagree
// about which application is running.
SidebarAccessModeFlags default_sidebar_access_mode() {
  return vexa_settings_enabled_default() ? SidebarAccessModeFlags{SidebarAccessMode::ScreenEdge}
                                         : SidebarAccessModeFlags{SidebarAccessMode::Ring};
}

SORVIK_NODE_DEFINE_TABLE(Workspace, SORVIK_WORKSPACE_KEYS)

Workspace::Workspace(node::StateStore store, std::optional<std::string> prefix)
    : NodeBase(std::move(store), std::move(prefix)),
      recent_apps(recent_apps::RecentAppSystem::with_prefix(frame_.store().share(), frame_.keypath("recent_apps"))),
      app_profile_repository(app_profiles::AppProfileRepo::with_prefix(frame_.store().share(),
                                                                       frame_.keypath("app_profile_repository"))) {}

// For "recent_apps.x" the child sees only "x". A longer keypath whose first part names neither
// child is an invalid keypath, even if that part is a plain key of this node. The three queries
// below split in the same way, so a new nested node needs a branch in all four.
std::expected<std::string, node::Error> Workspace::get_raw_default(std::string_view kp) const {
  auto [first, rest] = node::split_first(kp);
  if (!rest) return node::table_raw_default(keys(), kp);
  if (first == "recent_apps") return recent_apps.get_raw_default(*rest);
  if (first == "app_profile_repository") return app_profile_repository.get_raw_default(*rest);
  return std::unexpected(node::Error(kv_db::error::InvalidKeypath{}));
}

std::expected<node::StorageKind, node::Error> Workspace::get_storage(std::string_view kp) const {
  auto [first, rest] = node::split_first(kp);
  if (!rest) return node::table_storage(keys(), kp);
  if (first == "recent_apps") return recent_apps.get_storage(*rest);
  if (first == "app_profile_repository") return app_profile_repository.get_storage(*rest);
  return std::unexpected(node::Error(kv_db::error::InvalidKeypath{}));
}

std::optional<node::TypeInfo> Workspace::get_type(std::string_view kp) const {
  auto [first, rest] = node::split_first(kp);
  if (!rest) return node::table_type(keys(), kp);
  if (first == "recent_apps") return recent_apps.get_type(*rest);
  if (first == "app_profile_repository") return app_profile_repository.get_type(*rest);
  // This query has no error channel, so an unknown first part gives no type where the others
  // return InvalidKeypath.
  return std::nullopt;
}

std::expected<void, node::Error> Workspace::check_value(std::string_view kp, std::string_view bytes) const {
  auto [first, rest] = node::split_first(kp);
  if (!rest) return node::table_check(keys(), kp, bytes);
  if (first == "recent_apps") return recent_apps.check_value(*rest, bytes);
  if (first == "app_profile_repository") return app_profile_repository.check_value(*rest, bytes);
  return std::unexpected(node::Error(kv_db::error::InvalidKeypath{}));
}

void Workspace::reset(std::uint8_t force) { SORVIK_WORKSPACE_KEYS(SORVIK_NODE_RESET, SORVIK_NODE_RESET_NESTED) }

// This node's list, then the recent-apps node's; the profile repository publishes nothing.
std::vector<std::string> Workspace::synced_keys(node::Origin origin) const {
  // Own keys have to come first to keep the published order; the child's strings are then moved
  // out of its temporary list.
  auto out = node::table_synced_keys(keys(), frame_, origin);
  for (auto& k : recent_apps.synced_keys(origin)) out.push_back(std::move(k));
  return out;
}

}  // namespace sorvik_runtime::store::workspace
