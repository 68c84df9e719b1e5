// The dock's recently used applications and the tablet's pending launch request, under
// "workspace.recent_apps" (drawing edition only).
#pragma once

#include <optional>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

#define TR_RECENT_APP_KEYS(K)                                                            \
  K(recentAppRepository, RecentAppRepository, RW, std::shared_ptr<TRRecentAppRepository>) \
  K(launchAppRequest, LaunchAppRequest, RW, std::shared_ptr<TRRuntimeLaunchApp>)

class TRRecentAppSystem final : public QXCoreStateSystem {
  TR_NODE_BASICS(TRRecentAppSystem, "workspace.recent_apps")
  TR_NODE_KEYS(TR_RECENT_APP_KEYS)

  // None when the repository could not be read.
  std::optional<std::vector<std::shared_ptr<TRRuntimeApp>>> apps() const;
  // Writes a new repository of these applications.
  void setApps(std::vector<std::shared_ptr<TRRuntimeApp>> apps) const;
};

}  // namespace app::runtime_system
