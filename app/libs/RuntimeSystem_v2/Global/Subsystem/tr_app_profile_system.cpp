/*
 * Picks the profile table, preset table or default profile that fits the workspace platform and
 * looks application profiles up in them. Lookups run from an identifier to the user's table and
 * fall back to the platform default. Changes take one path: copy the current table, alter the copy
 * and hand it to setProfiles, which writes it under the platform's key. Since the platform is read
 * again at each step, one operation relies on it staying the same throughout.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_app_profile_system.h"

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;

// The workspace is held weakly, so this node does not keep it alive; the edition flag and name are
// copied once and stay fixed.
TRAppProfileSystem::TRAppProfileSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context,
                                       std::weak_ptr<const TRWorkspaceSystem> workspace)
    : QXCoreStateSystem(std::move(core), std::string(kPrefix), context.node),
      workspace_(std::move(workspace)),
      drawingEdition_(context.drawingEdition),
      appName_(context.appName) {}

std::shared_ptr<TRAppProfileSystem> TRAppProfileSystem::initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                                     const TRNodeContext& context,
                                                                     std::weak_ptr<const TRWorkspaceSystem> workspace) {
  return std::make_shared<TRAppProfileSystem>(std::move(core), context, std::move(workspace));
}

// A workspace that is already gone counts as platform 0, which takes the same "no platform"
// branches below as an unset one.
std::uint32_t TRAppProfileSystem::platformNow() const {
  const auto workspace = workspace_.lock();
  return workspace ? workspace->platform() : 0;
}

TRAppProfileSystem::TablePtr TRAppProfileSystem::profiles() const {
  switch (platformNow()) {
    case kTRWorkspacePlatformMac: return macProfiles();
    case kTRWorkspacePlatformWindows: return winProfiles();
    default: log().write(QXLogLevel::Warn, "No platform set, returning nil for profiles"); return nullptr;
  }
}

void TRAppProfileSystem::setProfiles(const TablePtr& table) const {
  const std::uint32_t platform = platformNow();
  if (platform != kTRWorkspacePlatformMac && platform != kTRWorkspacePlatformWindows) {
    log().write(QXLogLevel::Error, "Profiles accessed with invalid platform present");
    return;
  }
  const bool mac = platform == kTRWorkspacePlatformMac;
  // A null table is refused rather than written, so updateAppProfile and
  // resetToDefaultAppProfileForIdentifier can pass on a missing table and the stored one stays as
  // it is.
  if (!table) {
    log().write(QXLogLevel::Error, fmt::format("Error setting {}: {}", keypathForKey(mac ? "macProfiles" : "winProfiles"),
                                               "The given object does not conform to QXCoreJSONProperty"));
    return;
  }
  if (mac) {
    setMacProfiles(table);
  } else {
    setWinProfiles(table);
  }
}

TRAppProfileSystem::TablePtr TRAppProfileSystem::appPresetProfileRepo() const {
  switch (platformNow()) {
    case kTRWorkspacePlatformMac: return macAppPresetProfileRepo();
    case kTRWorkspacePlatformWindows: return winAppPresetProfileRepo();
    default:
      log().write(QXLogLevel::Warn, "No platform set, returning nil for default profiles");
      return nullptr;
  }
}

TRAppProfileSystem::ProfilePtr TRAppProfileSystem::platformDefaultAppProfile() const {
  switch (platformNow()) {
    case kTRWorkspacePlatformMac: return defaultMacProfile();
    case kTRWorkspacePlatformWindows: return defaultWinProfile();
    default: log().write(QXLogLevel::Warn, "No platform set, returning nil for profiles"); return nullptr;
  }
}

// Outside the drawing edition the name is fixed, so the workspace is not asked. In the drawing
// edition the result is none without a workspace or frontmost application, and activeAppProfile
// then ends at the platform default.
std::optional<std::string> TRAppProfileSystem::activeAppProfileIdentifier() const {
  if (!drawingEdition_) return appName_;
  const auto workspace = workspace_.lock();
  const auto app = workspace ? workspace->frontmostApp() : nullptr;
  if (!app) return std::nullopt;
  return app->appID();
}

TRAppProfileSystem::ProfilePtr TRAppProfileSystem::activeAppProfile() const {
  return appProfileForIdentifier(activeAppProfileIdentifier());
}

namespace {

// Accepts a missing table or identifier, so callers can chain it straight onto a table getter and
// treat every kind of miss alike.
TRAppProfileSystem::ProfilePtr entryOf(const TRAppProfileSystem::TablePtr& table,
                                       const std::optional<std::string>& identifier) {
  if (!table || !identifier) return nullptr;
  return table->objectForKey(*identifier);
}

}  // namespace

TRAppProfileSystem::ProfilePtr TRAppProfileSystem::appProfileForIdentifier(
    const std::optional<std::string>& identifier) const {
  // A profile found here implies that the identifier is set, which makes the dereference below
  // valid.
  const auto profile = entryOf(profiles(), identifier);
  if (!profile) return platformDefaultAppProfile();
  // The conversion alters the profile object itself; the write back stores the converted form, so
  // a later lookup that reads it needs no second conversion.
  if (profile->needsConversionToV3()) {
    profile->convertToV3();
    updateAppProfile(profile, *identifier);
  }
  return profile;
}

// Reads only the preset table and the platform default; the user's own changes play no part, and
// nothing is converted or stored.
TRAppProfileSystem::ProfilePtr TRAppProfileSystem::appProfileWithDefaultsForIdentifier(
    const std::optional<std::string>& identifier) const {
  if (auto preset = entryOf(appPresetProfileRepo(), identifier)) return preset;
  return platformDefaultAppProfile();
}

TRAppProfileSystem::ProfilePtr TRAppProfileSystem::mutableAppProfileForIdentifier(
    const std::optional<std::string>& identifier) const {
  if (!identifier || identifier->empty()) {
    log().assertion("identifier != nil", "identifier is nil");
    return nullptr;
  }
  // A stored profile is returned as it is, without the conversion that appProfileForIdentifier
  // does.
  if (auto stored = entryOf(profiles(), identifier)) return stored;
  const auto platformDefault = platformDefaultAppProfile();
  if (!platformDefault) return nullptr;
  // Copied so that edits for this application do not reach the default profile shared by all
  // applications without an entry.
  auto copy = platformDefault->copy();
  updateAppProfile(copy, *identifier);
  return copy;
}

void TRAppProfileSystem::updateAppProfile(const ProfilePtr& profile, const std::string& identifier) const {
  const auto table = profiles();
  const auto copy = table ? table->copy() : nullptr;
  // Without a profile the copy is written back unchanged; an existing entry under the identifier
  // is replaced.
  if (copy && profile) copy->setObject(profile, identifier);
  setProfiles(copy);
}

void TRAppProfileSystem::resetToDefaultAppProfileForIdentifier(const std::string& identifier) const {
  const auto table = profiles();
  const auto copy = table ? table->copy() : nullptr;
  if (copy) {
    // Removal comes first, so an application without a preset ends with no entry and later lookups
    // give the platform default.
    copy->removeObjectForKey(identifier);
    if (auto preset = entryOf(appPresetProfileRepo(), identifier)) copy->setObject(preset, identifier);
  }
  setProfiles(copy);
}

}  // namespace app::runtime_system
