// The legacy Mac application profiles ("workspace.appProfileRepository.profiles") merged into
// "workspace.app_profile_repository.mac_profiles". The Windows profiles are never touched.
#pragma once

#include <plist/plist.h>

#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles.h"

namespace sorvik_runtime::store::legacy_importer::profiles {

// `app_profile_repository` is the legacy section's member (borrowed, any kind); `mac_default`
// and `mac_defaults` are the Mac edition's default profile and per-application presets, the
// bases of data-valued sidebar entries. Writes the map back even when "profiles" is empty; does
// nothing when either dictionary is missing, and (logged) when the stored map does not decode,
// so that an unreadable map of the user's profiles is kept rather than replaced.
void process_profile(plist_t app_profile_repository, const workspace::app_profiles::AppProfile& mac_default,
                     const workspace::app_profiles::ProfileRepo& mac_defaults, const workspace::app_profiles::AppProfileRepo& node);

}  // namespace sorvik_runtime::store::legacy_importer::profiles
