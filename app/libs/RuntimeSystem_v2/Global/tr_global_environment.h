// What the state entities read from the tree they live in, answered by a root: the workspace
// node's platform and the keyboard node's cached key map. Holds the nodes weakly: a gone root
// answers platform 0 and no key map. Any thread.
#pragma once

#include <memory>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"

namespace app::runtime_system {

class TRGlobalEntityEnvironment final : public TREntityEnvironment {
 public:
  explicit TRGlobalEntityEnvironment(const TRGlobal& root);

  std::uint32_t workspacePlatform() const override;
  std::shared_ptr<const TRRuntimeKeymap> currentKeymap() const override;
  const framework::foundation::QXLogWriter& log() const override { return log_; }

 private:
  std::weak_ptr<const TRWorkspaceSystem> workspace_;
  std::weak_ptr<const TRKeyboardSystem> keyboard_;
  framework::foundation::QXLogWriter log_;
};

}  // namespace app::runtime_system
