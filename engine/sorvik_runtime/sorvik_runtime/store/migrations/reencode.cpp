// The re-encoding of the stored application profiles in the current model, with new custom
// defaults for the listed applications. Every value is read in place and written back only after
// it has decoded; one that does not decode stays as it was.
#include <optional>
#include <stdexcept>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/migrations.h"
#include "sorvik_runtime/sorvik_runtime/store/migrations/persistent_value.h"
#include "sorvik_runtime/sorvik_runtime/store/resources.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store::migrations {

namespace {

namespace log = sorvik_utils::log;
namespace value = persistent_value;
using workspace::app_profiles::AppProfile;
using workspace::app_profiles::ProfileRepo;
using workspace::app_profiles::model::v3::AppProfileContainer;

constexpr std::string_view kReencodeTarget = "sorvik_runtime::store::migrations";

constexpr std::string_view kDefaultWinProfile = "workspace.app_profile_repository.default_win_profile";
constexpr std::string_view kDefaultMacProfile = "workspace.app_profile_repository.default_mac_profile";
constexpr std::string_view kMacProfiles = "workspace.app_profile_repository.mac_profiles";
constexpr std::string_view kWinProfiles = "workspace.app_profile_repository.win_profiles";

enum class ProfilePlatform { Mac, Win };

// The platform named by the text after the first "." of a resource profile's file name. The lists
// are fixed in code, so any other name is a programming error.
ProfilePlatform platform_of(std::string_view profile_filename) {
  const auto dot = profile_filename.find('.');
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : profile_filename.substr(dot + 1);
  if (rest.starts_with("mac")) return ProfilePlatform::Mac;
  if (rest.starts_with("win")) return ProfilePlatform::Win;
  throw std::logic_error("couldn't deduce platform, wrong profile_filename?");
}

void re_encode_profile_default(const StateStore& store, std::string_view keypath, std::string_view platform_word) {
  auto profile = value::read<AppProfile>(store, keypath);
  if (!profile) {
    log::error(kReencodeTarget, "failed to re-encode {} profile default in the StateSync: {}", platform_word,
               profile.error().log_text());
    value::log_if_kept(kReencodeTarget, keypath, profile.error());
    return;
  }
  if (auto written = value::write(store, keypath, *profile); !written) {
    log::error(kReencodeTarget, "failed to re-encode {} profile default in the StateSync: {}", platform_word,
               written.error().log_text());
  }
}

std::optional<ProfileRepo> read_repo(const StateStore& store, std::string_view keypath, std::string_view platform_word) {
  auto repo = value::read<ProfileRepo>(store, keypath);
  if (!repo) {
    log::error(kReencodeTarget, "failed to get {} profiles repo while re-encoding: {}", platform_word, repo.error().log_text());
    value::log_if_kept(kReencodeTarget, keypath, repo.error());
    return std::nullopt;
  }
  return std::move(*repo);
}

// Gives one listed application its new custom defaults in the map of its platform.
void update_in_repo(const AppWithNewCustomDefaults& app, std::optional<ProfileRepo>& mac, std::optional<ProfileRepo>& win) {
  const ProfilePlatform platform = platform_of(app.profile_filename);
  std::optional<ProfileRepo>& repo = platform == ProfilePlatform::Mac ? mac : win;
  if (!repo) {
    log::warn(kReencodeTarget, "{} has new custom defaults but we couldn't get the {} profiles to update them",
              app.profile_filename, platform == ProfilePlatform::Mac ? "mac" : "win");
    return;
  }
  auto container = resources::load_defaults<AppProfileContainer>(app.profile_filename);
  if (!container) {
    // Printed as the database error the resource read stands for: "IO error: " and the cause.
    log::error(kReencodeTarget, "failed to update app with new custom defaults in {}: IO error: {}", app.profile_filename,
               container.error().detail);
    return;
  }
  if (AppProfile* stored = repo->mut_profile_for_identifier(container->identifier)) {
    log::info(kReencodeTarget, "adding new custom defaults to {}", container->identifier);
    app.update(AppDefaultProfile{std::move(container->profile)}, *stored);
    return;
  }
  log::warn(kReencodeTarget, "failed to find profile to be updated in the StateSync, it will be inserted");
  repo->set_profile_for_identifier(container->identifier, std::move(container->profile));
}

}  // namespace

void re_encode_app_profiles_with_compat_changes(StateStore& store, std::span<const AppWithNewCustomDefaults> changes) {
  re_encode_profile_default(store, kDefaultWinProfile, "windows");
  re_encode_profile_default(store, kDefaultMacProfile, "mac");

  std::optional<ProfileRepo> mac = read_repo(store, kMacProfiles, "mac");
  std::optional<ProfileRepo> win = read_repo(store, kWinProfiles, "win");

  for (const auto& app : changes) update_in_repo(app, mac, win);

  if (mac) {
    if (auto written = value::write(store, kMacProfiles, *mac); !written) {
      log::error(kReencodeTarget, "failed to re-encode mac app profiles after adding new custom defaults: {}",
                 written.error().log_text());
    }
  }
  if (win) {
    if (auto written = value::write(store, kWinProfiles, *win); !written) {
      log::error(kReencodeTarget, "failed to re-encode win app profiles after adding new custom defaults: {}",
                 written.error().log_text());
    }
  }
}

}  // namespace sorvik_runtime::store::migrations
