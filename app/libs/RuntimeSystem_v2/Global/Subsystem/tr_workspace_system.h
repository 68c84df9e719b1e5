// The workspace on the tablet (sidebar, option keys, the frontmost application and the driven
// computer's platform) under "workspace", with its profile child always and its recent-application
// child in the drawing edition only.
#pragma once

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

class TRAppProfileSystem;
class TRRecentAppSystem;

#define TR_WORKSPACE_KEYS(K)                                             \
  K(visible, Visible, RW, bool)                                          \
  K(moveZoomModeEnabled, MoveZoomModeEnabled, RW, bool)                  \
  K(vexaSettingsEnabled, VexaSettingsEnabled, RW, bool)                  \
  K(ringCenterPoint, RingCenterPoint, RW, CGPoint)                       \
  K(sidebarHidden, SidebarHidden, RW, bool)                              \
  K(optionsKeysHidden, OptionsKeysHidden, RW, bool)                      \
  K(useTranslucentSidebar, UseTranslucentSidebar, RW, bool)              \
  K(sidebarPosition, SidebarPosition, RW, std::int64_t)                  \
  K(optionsKeysPosition, OptionsKeysPosition, RW, std::int64_t)          \
  K(sidebarAccessMode, SidebarAccessMode, RW, std::uint32_t)             \
  K(workspacePaneSelected, WorkspacePaneSelected, RW, bool)              \
  K(frontmostApp, FrontmostApp, RW, std::shared_ptr<TRRuntimeApp>)       \
  K(platform, Platform, RW, std::uint32_t)

class TRWorkspaceSystem final : public QXCoreStateSystem {
 public:
  static constexpr std::string_view kClassName = "TRWorkspaceSystem";
  static constexpr std::string_view kPrefix = "workspace";
  TRWorkspaceSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context);
  static std::shared_ptr<TRWorkspaceSystem> initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                         const TRNodeContext& context);
  ~TRWorkspaceSystem() override;

  // ringCenterPoint has no store type: its accessors only log.
  TR_NODE_KEYS(TR_WORKSPACE_KEYS)

  const std::shared_ptr<TRAppProfileSystem>& appProfileRepository() const { return appProfileRepository_; }
  // Null outside the drawing edition.
  const std::shared_ptr<TRRecentAppSystem>& recentApps() const { return recentApps_; }
  void setRecentApps(std::shared_ptr<TRRecentAppSystem> recentApps) { recentApps_ = std::move(recentApps); }

 private:
  std::shared_ptr<TRAppProfileSystem> appProfileRepository_;
  std::shared_ptr<TRRecentAppSystem> recentApps_;
};

}  // namespace app::runtime_system
