/*
 * Builds the workspace node and its children in two steps. The profile child is handed a shared
 * pointer to the node, which must therefore exist first; the constructor alone leaves both
 * children null, so nodes are to be made through initWithCore.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_app_profile_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_recent_app_system.h"

namespace app::runtime_system {

TRWorkspaceSystem::TRWorkspaceSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context)
    : QXCoreStateSystem(std::move(core), std::string(kPrefix), context.node) {}

TRWorkspaceSystem::~TRWorkspaceSystem() = default;

std::shared_ptr<TRWorkspaceSystem> TRWorkspaceSystem::initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                                   const TRNodeContext& context) {
  auto node = std::make_shared<TRWorkspaceSystem>(core, context);
  node->appProfileRepository_ = TRAppProfileSystem::initWithCore(core, context, node);
  // This is the last use of core, so it can be moved; the two lines above still need it.
  if (context.drawingEdition) node->recentApps_ = TRRecentAppSystem::initWithCore(std::move(core), context);
  return node;
}

}  // namespace app::runtime_system
