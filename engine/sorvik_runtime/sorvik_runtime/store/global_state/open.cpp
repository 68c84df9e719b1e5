// How the main root comes into being: the numbered steps, load with the one-time legacy import,
// rebuild and the in-memory root.
#include <stdexcept>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer.h"
#include "sorvik_runtime/sorvik_runtime/store/migrations.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/global_identity.h"
#include "tessa_sysinfo/dirs.h"

namespace sorvik_runtime::store {
namespace {

constexpr std::string_view kTarget = "sorvik_runtime::store";
constexpr auto kPersistent = node::StorageKind::Persistent;

using tessa_identity::AppIdentity;

// The stored type is deduced from the argument, so text has to be passed as std::string; a bare
// literal would be deduced as a character pointer. A deserialization error is passed over without
// a log line, any other failure gives one Warn line, and in both cases the migration goes on.
template <typename T>
void write_during_migration(node::StateStore& store, std::string_view keypath, T value) {
  auto written = store.inner()->set_value_for_key<T>(keypath, std::move(value), kPersistent);
  if (!written && !written.error().is_deserialization()) {
    sorvik_utils::log::warn(kTarget, "Failed to reset {} to default during migration: {}", keypath,
                            written.error().debug());
  }
}

// A failed removal is only logged, so the caller cannot tell it from a successful one and the step
// still counts as done.
void remove_during_migration(node::StateStore& store, std::string_view keypath) {
  if (auto removed = store.inner()->remove_key_raw(keypath, kPersistent); !removed) {
    sorvik_utils::log::warn(kTarget, "failed to remove {} during migration: {}", keypath, removed.error().debug());
  }
}

// Load and rebuild need a side with a role; Either has none.
void require_side_with_role(node::Origin origin) {
  if (origin == node::Origin::Either) {
    throw std::invalid_argument("a state root is loaded for the side Client or Server, not Either");
  }
}

// The flag is read first and set last. If the process stops part way, the flag is still unset and
// the next load imports again, writing over what the first attempt had stored.
void import_legacy_once(GlobalState& root, const tessa_identity::AppInfo& info) {
  if (root.workspace.has_imported_legacy()) return;
  sorvik_utils::log::info(kTarget, "Importing legacy StateSync data...");
  const auto data = tessa_sysinfo::dirs::data_dir();
  const auto config = tessa_sysinfo::dirs::config_dir();
  // Both directories are needed; when either is unknown nothing is imported, yet the flag below is
  // still set.
  if (data && config) {
    const auto bundle = tessa_identity::bundle_id(info.identity.app_identity);
    // The two paths are built differently: the state file lies in a folder named after the
    // bundle's name, the secret directly in the config directory under the full bundle text. A
    // bundle text of "a.b" gives "a.bMac.plist".
    const auto state_path = *data / bundle.name() / "QXRuntimeStorage.plist";
    const auto secret_path = *config / (bundle.to_string() + "Mac.plist");
    sorvik_utils::log::info(kTarget, "Importing from {} & {}", state_path.string(), secret_path.string());
    if (auto imported = legacy_importer::import_legacy_statesync_storage(state_path, root); !imported) {
      sorvik_utils::log::error(kTarget, "Failed to migrate legacy StateSync: {}", imported.error().debug());
    }
    // Runs whether or not the state import succeeded, since each file can be imported without the
    // other.
    if (auto imported = legacy_importer::import_legacy_secret(secret_path, root); !imported) {
      sorvik_utils::log::error(kTarget, "Failed to migrate legacy secret: {}", imported.error().debug());
    }
  }
  // Set after failures too, so an absent or unreadable legacy file is not tried again at each
  // load.
  root.workspace.set_has_imported_legacy(true);
}

}  // namespace

// Runs the single step that leads on from version `from`; steps do not run into one another, so a
// store several versions behind needs one call per version. The result is success on each path,
// because failed writes and removals are at most logged.
std::expected<void, sorvik_runtime_core::migration::Error> GlobalState::migrate(node::StateStore& store,
                                                                                std::uint32_t from) {
  const bool vexa_display = tessa_identity::global_identity().app_identity == AppIdentity::VexaDisplay;
  switch (from) {
    case 1:
      // VexaDisplay gets the opposite switches from the other apps: false, true, false for
      // preview, settings and color sync, where the others get true, false, true.
      write_during_migration(store, "drawing.stroke_preview_enabled", !vexa_display);
      write_during_migration(store, "drawing.stroke_preview_color", std::string("FF00FF"));
      write_during_migration(store, "workspace.vexa_settings_enabled", vexa_display);
      write_during_migration(store, "video.use_color_sync", !vexa_display);
      break;
    case 2: remove_during_migration(store, "debug.gpu_cursor_rendering"); break;
    case 3: remove_during_migration(store, "workspace.app_profile_repository.win_profiles"); break;
    case 4: break;
    // Versions 5 and 6 share one step with an empty app list; version 7 runs the same re-encoding
    // with its own list.
    case 5:
    case 6: migrations::re_encode_app_profiles_with_compat_changes(store, {}); break;
    case 7: migrations::re_encode_app_profiles_with_compat_changes(store, migrations::v7::apps_with_new_custom_defaults()); break;
    case 8: migrations::v8::use_exe_names_for_win_profile_ids(store); break;
    case 9: break;
    // The results of these two removals are dropped, so unlike remove_during_migration a failure
    // leaves no log line. The profiles are re-encoded before the crypto migration runs.
    case 10:
      (void)store.inner()->remove_key_raw("__def__workspace.app_profile_repository.default_win_profile", kPersistent);
      (void)store.inner()->remove_key_raw("__def__workspace.app_profile_repository.default_mac_profile", kPersistent);
      migrations::re_encode_app_profiles_with_compat_changes(store, {});
      migrations::v9::migrate_crypto_to_tessa_key_storage(store);
      break;
    default: sorvik_utils::log::warn(kTarget, "skipped migration from unknown StateSync version {}", from); break;
  }
  return {};
}

// Load and rebuild both take their location from here, so they act on the same store for a given
// app and side.
std::filesystem::path GlobalState::default_path(tessa_identity::AppIdentity identity, node::Origin origin) {
  return sorvik_statesync_utils::default_path(identity, origin).into_path();
}

// Fails only when the store itself cannot be loaded; import errors are logged and the root is
// still returned. Throws for Either before any path is built.
std::expected<GlobalState, LoadError> GlobalState::load(const tessa_identity::AppInfo& info, node::Origin origin) {
  require_side_with_role(origin);
  auto root = sorvik_statesync_utils::load_from_location<GlobalState>(default_path(info.identity.app_identity, origin));
  if (!root) return std::unexpected(std::move(root.error()));
  root->app_info.setup(origin, info);
  import_legacy_once(*root, info);
  // Set on each client load and after the import, so it replaces whatever value the store or the
  // import left there. The server keeps its own.
  if (origin == node::Origin::Client) root->connectivity.set_allowed_data_link_type(connectivity::AllowedDataLinkType::Any);
  return std::move(*root);
}

// Unlike load, this neither runs the legacy import nor resets the client's data link type.
std::expected<GlobalState, sorvik_runtime_core::Error> GlobalState::rebuild(const tessa_identity::AppInfo& info,
                                                                            node::Origin origin) {
  require_side_with_role(origin);
  auto root = sorvik_statesync_utils::rebuild_at_location<GlobalState>(default_path(info.identity.app_identity, origin));
  if (!root) return std::unexpected(std::move(root.error()));
  root->app_info.setup(origin, info);
  return std::move(*root);
}

// Takes no app info or side, so the caller gets a root without app info setup or legacy import.
std::expected<GlobalState, LoadError> GlobalState::temporary() {
  return sorvik_statesync_utils::temporary<GlobalState>();
}

}  // namespace sorvik_runtime::store
