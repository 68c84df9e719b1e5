/*
 * Lets callers work with a plain list of applications instead of the repository entity that is
 * stored.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_recent_app_system.h"

namespace app::runtime_system {

std::optional<std::vector<std::shared_ptr<TRRuntimeApp>>> TRRecentAppSystem::apps() const {
  const auto repository = recentAppRepository();
  if (!repository) return std::nullopt;
  return repository->apps();
}

// Replaces the whole list, so adding one application means passing the present ones along with it.
void TRRecentAppSystem::setApps(std::vector<std::shared_ptr<TRRuntimeApp>> apps) const {
  setRecentAppRepository(std::make_shared<TRRecentAppRepository>(std::move(apps)));
}

}  // namespace app::runtime_system
