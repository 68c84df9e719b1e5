// Placeholder bodies until the migration steps land.
#include "sorvik_runtime/sorvik_runtime/store/migrations.h"
namespace sorvik_runtime::store::migrations {
void re_encode_app_profiles_with_compat_changes(StateStore&, std::span<const AppWithNewCustomDefaults>) {}
namespace v7 {
void set_pencil_double_tap_custom_defaults(AppDefaultProfile, workspace::app_profiles::model::v3::AppProfile&) {}
std::span<const AppWithNewCustomDefaults> apps_with_new_custom_defaults() { return {}; }
}  // namespace v7
namespace v8 {
void use_exe_names_for_win_profile_ids(StateStore&) {}
}  // namespace v8
namespace v9 {
void migrate_crypto_to_tessa_key_storage(StateStore&) {}
}  // namespace v9
}  // namespace sorvik_runtime::store::migrations
