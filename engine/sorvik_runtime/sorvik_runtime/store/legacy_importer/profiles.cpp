/*
 * Merges the shortcuts of legacy app profiles into the stored Mac profile map. The current map is
 * read once, each convertible legacy profile is set in it under its identifier, and the result is
 * written back in one setter call. Entries that cannot be converted are passed over, but a stored
 * map that does not decode stops the import before anything is written.
 */
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/profiles.h"

#include <cstdlib>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/import_support.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/legacy.h"

namespace sorvik_runtime::store::legacy_importer::profiles {

namespace {

using workspace::app_profiles::AppProfile;
using workspace::app_profiles::ProfileRepo;
using import_support::kLogTarget;
using import_support::member;
namespace legacy_model = workspace::app_profiles::model::legacy;

// The stored map; none (logged) when its text no longer decodes. A key that is not stored at all
// stands for its default, the presets.
std::optional<ProfileRepo> current_map(const workspace::app_profiles::AppProfileRepo& node, const ProfileRepo& mac_defaults) {
  const std::string keypath = node.frame().keypath("mac_profiles");
  auto stored = node.frame().inner().db(node::StorageKind::Persistent).value_for_key<ProfileRepo>(keypath);
  if (stored) return std::move(*stored);
  // Giving up here keeps the undecodable text in the store; going on with the presets would
  // overwrite it.
  if (stored.error().is_deserialization()) {
    sorvik_utils::log::error(kLogTarget, "Not importing legacy profiles: the stored {} does not decode", keypath);
    return std::nullopt;
  }
  return mac_defaults;
}

std::optional<AppProfile> convert_profile(plist_t value, const AppProfile& base) {
  if (!plist_reader::is(value, PLIST_DICT)) return std::nullopt;
  auto two = legacy_model::convert_legacy_shortcut(member(value, "twoFingerTapShortcut"));
  auto three = legacy_model::convert_legacy_shortcut(member(value, "threeFingerTapShortcut"));
  plist_t sidebar = member(value, "sidebarShortcuts");
  // Without a sidebar array the whole profile is dropped, even if its tap shortcuts were readable.
  if (!plist_reader::is(sidebar, PLIST_ARRAY)) return std::nullopt;
  // Only the shortcuts come from the legacy data; everything else is the built-in default.
  AppProfile out;
  // `base` serves only the sidebar conversion; its other settings do not reach the result.
  out.sidebar_shortcuts = legacy_model::sidebar_shortcuts_from_legacy(sidebar, base);
  out.two_finger_tap_shortcut = std::move(two);
  out.three_finger_tap_shortcut = std::move(three);
  return out;
}

}  // namespace

void process_profile(plist_t app_profile_repository, const AppProfile& mac_default, const ProfileRepo& mac_defaults,
                     const workspace::app_profiles::AppProfileRepo& node) {
  plist_t legacy_profiles = member(app_profile_repository, "profiles");
  if (!plist_reader::is(legacy_profiles, PLIST_DICT)) return;
  auto map = current_map(node, mac_defaults);
  if (!map) return;

  plist_dict_iter it = nullptr;
  plist_dict_new_iter(legacy_profiles, &it);
  while (true) {
    char* raw_key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(legacy_profiles, it, &raw_key, &value);
    if (value == nullptr) {
      std::free(raw_key);
      break;
    }
    const std::string identifier = raw_key != nullptr ? raw_key : "";
    std::free(raw_key);
    // Data values are skipped with a Debug line, other non-dictionaries silently by
    // convert_profile.
    if (plist_reader::is(value, PLIST_DATA)) {
      sorvik_utils::log::debug(kLogTarget, "Skipping {}", identifier);
      continue;
    }
    const auto preset = mac_defaults.profiles.find(identifier);
    // The preset with exactly this identifier is preferred; an app without one uses the general
    // Mac default.
    const AppProfile& base = preset != mac_defaults.profiles.end() ? preset->second : mac_default;
    auto profile = convert_profile(value, base);
    if (!profile) continue;
    sorvik_utils::log::info(kLogTarget, "Importing profile for {}", identifier);
    map->set_profile_for_identifier(identifier, std::move(*profile));
  }
  std::free(it);
  // Runs even when no profile was converted, so a map that came from the presets is then stored
  // explicitly. A refused write is logged and loses the whole batch, not a single profile.
  import_support::guarded_write("workspace.appProfileRepository.profiles", [&] { node.set_mac_profiles(std::move(*map)); });
}

}  // namespace sorvik_runtime::store::legacy_importer::profiles
