// The app-profile repository node ("workspace.app_profile_repository"): per host platform (Mac
// and Windows) the user's profiles by application identifier, the preset profiles built from the
// installed resource files, and the platform's default profile. None of its keys is synced.
//
// Defaults are computed on every request from the files present at that moment (the preset map
// from every "TRAppProfile.<mac|win>.*" file of the resources folder, in ascending byte order of
// their paths, the last file claiming an identifier or alias winning); a file that cannot be read
// is logged and skipped, never failing the others.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "sorvik_utils/json/codec.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime/store/type_info.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/v3.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/platform.h"

namespace sorvik_runtime::store::workspace::app_profiles {

using model::v3::AppProfile;
using platform::Platform;

// Application identifier (exact, case-sensitive) to profile. Written in ascending byte order of
// the identifiers; readers rely on no order; a repeated identifier keeps its later profile.
struct ProfileRepo {
  std::map<std::string, AppProfile> profiles;

  // Stores `profile` under `identifier`, replacing any profile already there.
  void set_profile_for_identifier(std::string_view identifier, AppProfile profile);
  // The profile stored under exactly `identifier`, to change in place; null when there is none.
  AppProfile* mut_profile_for_identifier(std::string_view identifier);

  // The preset map of a platform from the installed resource files.
  static ProfileRepo defaults_for_platform(Platform platform);

  friend bool operator==(const ProfileRepo&, const ProfileRepo&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<ProfileRepo>) {
  return type_info::custom("sorvik_runtime::store::workspace::app_profiles::ProfileRepo");
}

// The Windows identifiers rewritten to application ids (the rule of the store's migration to
// version 8): each identifier read as an application path; one that yields no id is kept (logged).
ProfileRepo rewrite_windows_identifiers(const ProfileRepo& repo);

// Declared in reset order. None is synced: its synced-key lists are empty.
#define SORVIK_APP_PROFILE_REPO_KEYS(P, N)                                                                   \
  P(default_win_profile, AppProfile, Temporary, None, AppProfile::default_profile_for_product(Platform::Windows)) \
  P(default_mac_profile, AppProfile, Temporary, None, AppProfile::default_profile_for_product(Platform::Mac))     \
  P(win_profiles, ProfileRepo, Persistent, None, ProfileRepo::defaults_for_platform(Platform::Windows))           \
  P(mac_profiles, ProfileRepo, Persistent, None, ProfileRepo::defaults_for_platform(Platform::Mac))               \
  P(win_app_preset_profile_repo, ProfileRepo, Temporary, None, ProfileRepo::defaults_for_platform(Platform::Windows)) \
  P(mac_app_preset_profile_repo, ProfileRepo, Temporary, None, ProfileRepo::defaults_for_platform(Platform::Mac))

class AppProfileRepo : public node::NodeBase {
  SORVIK_NODE_DECLARE(AppProfileRepo)
  SORVIK_APP_PROFILE_REPO_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)

  // Replaces the stored `win_profiles` by rewrite_windows_identifiers of it.
  void rewrite_win_profile_ids() const;
};

}  // namespace sorvik_runtime::store::workspace::app_profiles

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::workspace::app_profiles::ProfileRepo> {
  static void write(Writer& w, const sorvik_runtime::store::workspace::app_profiles::ProfileRepo& v) {
    Codec<std::map<std::string, sorvik_runtime::store::workspace::app_profiles::AppProfile>>::write(w, v.profiles);
  }
  static Result<sorvik_runtime::store::workspace::app_profiles::ProfileRepo> read(Reader& r) {
    auto profiles = Codec<std::map<std::string, sorvik_runtime::store::workspace::app_profiles::AppProfile>>::read(r);
    if (!profiles) return std::unexpected(profiles.error());
    return sorvik_runtime::store::workspace::app_profiles::ProfileRepo{std::move(*profiles)};
  }
};

}  // namespace sorvik_utils::json::codec
