// The step from schema 8 to 9: the Windows profiles re-keyed from executable paths to lower-case
// executable names. The stored map is read in place and replaced only by the written new map, so
// a map that does not decode, or a new map that cannot be written, leaves the old one as it was.
#include "sorvik_runtime/sorvik_runtime/store/migrations.h"
#include "sorvik_runtime/sorvik_runtime/store/migrations/persistent_value.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store::migrations::v8 {

namespace {
constexpr std::string_view kV8Target = "sorvik_runtime::store::migrations::v8";
constexpr std::string_view kV8WinProfiles = "workspace.app_profile_repository.win_profiles";
}  // namespace

void use_exe_names_for_win_profile_ids(StateStore& store) {
  namespace value = persistent_value;
  using workspace::app_profiles::ProfileRepo;

  auto old_repo = value::read<ProfileRepo>(store, kV8WinProfiles);
  if (!old_repo) {
    sorvik_utils::log::error(kV8Target, "failed to get win profiles repo while in v8 migration: {}",
                             old_repo.error().log_text());
    value::log_if_kept(kV8Target, kV8WinProfiles, old_repo.error());
    return;
  }
  // Logs "updating {} profile to new id {}" or "{} profile can't be updated to a new id" per entry.
  const ProfileRepo new_repo = workspace::app_profiles::rewrite_windows_identifiers(*old_repo);
  if (auto written = value::write(store, kV8WinProfiles, new_repo); !written) {
    sorvik_utils::log::error(kV8Target, "failed to store win profiles with new ids: {}", written.error().log_text());
  }
}

}  // namespace sorvik_runtime::store::migrations::v8
