// What every node of the state tree is made with beyond its state object: the main queue and log
// of its deliveries, and the facts of the running application that some nodes ask (edition,
// identity name, the internal mail addresses). Plain values, fixed when the root is made.
#pragma once

#include <array>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"

namespace app::runtime_system {

// Two mail domains (each with its leading "@") and two whole addresses; empty entries match none.
struct TRInternalUsers {
  std::array<std::string, 2> domains;
  std::array<std::string, 2> addresses;
  // What the build configured (empty unless the build sets them).
  static TRInternalUsers fromBuild();
};

struct TRNodeContext {
  QXCoreStateSystemOptions node;
  bool drawingEdition = false;
  std::string appName;
  TRInternalUsers internalUsers;
};

}  // namespace app::runtime_system
