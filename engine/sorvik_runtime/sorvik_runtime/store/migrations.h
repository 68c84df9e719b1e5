// The numbered migration steps' work on the stored application profiles and pairing data: the
// re-encoding of stored profiles in the current model (with compatibility changes for listed
// applications), the re-keying of Windows profiles by executable name, and the move of the
// stored pairing identity and peers into the key store. Each works on the persistent database of
// the store being migrated and never fails: what it cannot do is logged and skipped. No stored
// value is removed before its replacement has been decoded and written: a value that does not
// decode stays exactly as stored, logged by keypath and length (the stored bytes are never logged;
// the reader's message may quote the one member it refused).
#pragma once

#include <span>
#include <string_view>

#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/v3.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"

namespace sorvik_runtime::store::migrations {

using sorvik_runtime_core::store::StateStore;

// The default profile a resource file supplies for one application.
struct AppDefaultProfile {
  workspace::app_profiles::model::v3::AppProfile profile;
};

// One application whose stored profile gets new custom defaults from its resource profile.
struct AppWithNewCustomDefaults {
  std::string_view profile_filename;  // "TRAppProfile.<mac|win>.<application>.json"
  void (*update)(AppDefaultProfile defaults, workspace::app_profiles::model::v3::AppProfile& stored);
};

// Rewrites the two default profiles and the two profile maps in the current model, after giving
// each listed application its new custom defaults (a listed application with no stored profile
// gets the whole resource profile). A listed file name whose platform is neither "mac" nor "win"
// is a programming error: std::logic_error, before anything of that entry is changed.
void re_encode_app_profiles_with_compat_changes(StateStore& store, std::span<const AppWithNewCustomDefaults> changes);

namespace v7 {
void set_pencil_double_tap_custom_defaults(AppDefaultProfile defaults, workspace::app_profiles::model::v3::AppProfile& stored);
// The list the step from 7 to 8 passes to the re-encoding.
std::span<const AppWithNewCustomDefaults> apps_with_new_custom_defaults();
}  // namespace v7

namespace v8 {
// Re-keys "workspace.app_profile_repository.win_profiles" from executable paths to application
// ids (lower-case executable names); the old map is replaced only by the written new one.
void use_exe_names_for_win_profile_ids(StateStore& store);
}

namespace v9 {
// Moves our stored peer id and certificate and the authorized and denied peers into the key store
// of the running identity (the Client side for the secondary-display application, else Server).
// The "connectivity.crypto" keys stay in the store; the private key is not among them.
void migrate_crypto_to_tessa_key_storage(StateStore& store);
}

}  // namespace sorvik_runtime::store::migrations
