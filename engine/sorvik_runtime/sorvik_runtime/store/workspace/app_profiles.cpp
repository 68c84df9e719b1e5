/*
 * Builds the default application profiles from files and moves Windows profiles to new
 * identifiers. Loading lists the files of one platform in a fixed order, reads each one and stores
 * its profile under the identifier and every alias; a file that fails to load is logged and
 * skipped. The rewrite makes a new repository from the old one, and the node method stores that
 * result back over the Windows profiles.
 */
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/resources.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/paths.h"

namespace sorvik_runtime::store::workspace::app_profiles {

namespace {

constexpr std::string_view kAppProfilesLogTarget = "sorvik_runtime::store::workspace::app_profiles";
using model::v3::AppProfileContainer;

// The paths in `dir` whose file names begin with `name_prefix`, in ascending byte order. A folder
// that does not exist has none; one that cannot be listed is logged and has none.
std::vector<std::filesystem::path> matching_files(const std::filesystem::path& dir, std::string_view name_prefix,
                                                  const std::string& pattern) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // The error_code form reports a failure through `ec` instead of throwing, so a missing folder
  // can be told apart and passed over silently.
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) {
      sorvik_utils::log::error(kAppProfilesLogTarget, "Failed to find default app profiles: {}: {}", pattern, ec.message());
    }
    return out;
  }
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      sorvik_utils::log::warn(kAppProfilesLogTarget, "Skipping an unreadable entry of the app profile folder: {}", ec.message());
      break;
    }
    const std::string name = it->path().filename().native();
    // The size test comes first so that a name shorter than the prefix is rejected outright.
    if (name.size() >= name_prefix.size() && name.compare(0, name_prefix.size(), name_prefix) == 0) {
      out.push_back(it->path());
    }
  }
  // Byte order of the path names (char_traits<char> compares as unsigned bytes), not the locale's.
  std::sort(out.begin(), out.end(),
            [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() < b.native(); });
  return out;
}

}  // namespace

// An identifier already present has its profile replaced, so the last call for it wins.
void ProfileRepo::set_profile_for_identifier(std::string_view identifier, AppProfile profile) {
  profiles.insert_or_assign(std::string(identifier), std::move(profile));
}

// Returns a pointer into `profiles`, so edits through it change the stored entry; null when the
// identifier is absent.
AppProfile* ProfileRepo::mut_profile_for_identifier(std::string_view identifier) {
  auto it = profiles.find(std::string(identifier));
  return it == profiles.end() ? nullptr : &it->second;
}

ProfileRepo ProfileRepo::defaults_for_platform(Platform platform) {
  // The closing point keeps one platform's word from also matching a longer word that begins with
  // it.
  const std::string name_prefix = "TRAppProfile." + std::string(platform::profile_word(platform)) + ".";
  const std::filesystem::path dir = resources::defaults_path();
  const std::string pattern = (dir / (name_prefix + "*")).string();
  sorvik_utils::log::trace(kAppProfilesLogTarget, "Searching for app profiles via {}...", pattern);

  ProfileRepo repo;
  // The sorted order decides conflicts: if two files name the same identifier or alias, the later
  // file's profile stays.
  for (const auto& file : matching_files(dir, name_prefix, pattern)) {
    sorvik_utils::log::trace(kAppProfilesLogTarget, "Got file: {}", file.string());
    auto container = resources::load_defaults_from_path<AppProfileContainer>(file);
    if (!container) {
      sorvik_utils::log::error(kAppProfilesLogTarget, "Failed to load default app profile: {}", container.error().text());
      continue;
    }
    repo.set_profile_for_identifier(container->identifier, container->profile);
    if (container->identifier_aliases) {
      for (const auto& alias : *container->identifier_aliases) repo.set_profile_for_identifier(alias, container->profile);
    }
  }
  // Counts identifiers, not files: one file with two distinct aliases adds three entries.
  sorvik_utils::log::info(kAppProfilesLogTarget, "{} default profiles loaded", repo.profiles.size());
  return repo;
}

ProfileRepo rewrite_windows_identifiers(const ProfileRepo& repo) {
  // Filled separately because the keys themselves change, and the input is being walked meanwhile.
  ProfileRepo out;
  for (const auto& [old_id, profile] : repo.profiles) {
    auto new_id = sorvik_utils::paths::app_path_to_app_id(old_id);
    if (!new_id) {
      sorvik_utils::log::warn(kAppProfilesLogTarget, "{} profile can't be updated to a new id", old_id);
      // A profile without a new id stays under its old one, so it is not lost.
      out.set_profile_for_identifier(old_id, profile);
      continue;
    }
    sorvik_utils::log::info(kAppProfilesLogTarget, "updating {} profile to new id {}", old_id, *new_id);
    // If two old ids map to the same new id, the one visited later replaces the other.
    out.set_profile_for_identifier(*new_id, profile);
  }
  return out;
}

SORVIK_NODE_DEFINE_PLAIN(AppProfileRepo, SORVIK_APP_PROFILE_REPO_KEYS)

void AppProfileRepo::rewrite_win_profile_ids() const { set_win_profiles(rewrite_windows_identifiers(win_profiles())); }

}  // namespace sorvik_runtime::store::workspace::app_profiles
