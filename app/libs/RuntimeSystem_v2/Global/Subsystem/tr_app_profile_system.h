// The per-application profiles of both platforms under "workspace.app_profile_repository": the
// user's tables, the preset tables and the two default profiles. Every operation reads the
// workspace platform (1 the Mac tables, 2 the Windows ones, else none) and the tables again; an
// update rewrites the whole table. Main thread, one operation after the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app_profile.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

class TRWorkspaceSystem;

#define TR_APP_PROFILE_KEYS(K)                                                                     \
  K(defaultMacProfile, DefaultMacProfile, RO, std::shared_ptr<TRRuntimeAppProfile>)                \
  K(defaultWinProfile, DefaultWinProfile, RO, std::shared_ptr<TRRuntimeAppProfile>)                \
  K(winProfiles, WinProfiles, RW, std::shared_ptr<TRAppProfilesDictionary>)                        \
  K(macProfiles, MacProfiles, RW, std::shared_ptr<TRAppProfilesDictionary>)                        \
  K(winAppPresetProfileRepo, WinAppPresetProfileRepo, RW, std::shared_ptr<TRAppProfilesDictionary>) \
  K(macAppPresetProfileRepo, MacAppPresetProfileRepo, RW, std::shared_ptr<TRAppProfilesDictionary>)

class TRAppProfileSystem final : public QXCoreStateSystem {
 public:
  using ProfilePtr = std::shared_ptr<TRRuntimeAppProfile>;
  using TablePtr = std::shared_ptr<TRAppProfilesDictionary>;

  static constexpr std::string_view kClassName = "TRAppProfileSystem";
  static constexpr std::string_view kPrefix = "workspace.app_profile_repository";
  TRAppProfileSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context,
                     std::weak_ptr<const TRWorkspaceSystem> workspace);
  static std::shared_ptr<TRAppProfileSystem> initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                          const TRNodeContext& context,
                                                          std::weak_ptr<const TRWorkspaceSystem> workspace);

  TR_NODE_KEYS(TR_APP_PROFILE_KEYS)

  // The user's table of the current platform; none (Warn) without a platform.
  TablePtr profiles() const;
  // Without a platform, or for an unreadable table, an Error line and nothing written.
  void setProfiles(const TablePtr& table) const;
  TablePtr appPresetProfileRepo() const;
  ProfilePtr platformDefaultAppProfile() const;

  // The frontmost application's identifier in the drawing edition, else the identity's name.
  std::optional<std::string> activeAppProfileIdentifier() const;
  ProfilePtr activeAppProfile() const;
  // The user's profile (converted to the third model and written back when it needs it), else
  // the platform default.
  ProfilePtr appProfileForIdentifier(const std::optional<std::string>& identifier) const;
  ProfilePtr appProfileWithDefaultsForIdentifier(const std::optional<std::string>& identifier) const;
  // The user's profile, else a copy of the platform default stored under the identifier. A
  // missing or empty identifier gives none after the assertion line, and stores nothing.
  ProfilePtr mutableAppProfileForIdentifier(const std::optional<std::string>& identifier) const;
  void updateAppProfile(const ProfilePtr& profile, const std::string& identifier) const;
  // Removes the user's profile, putting the preset one back when there is one.
  void resetToDefaultAppProfileForIdentifier(const std::string& identifier) const;

 private:
  std::uint32_t platformNow() const;

  std::weak_ptr<const TRWorkspaceSystem> workspace_;
  bool drawingEdition_;
  std::string appName_;
};

}  // namespace app::runtime_system
