/*
 * Completes a copy of a partly filled environment; fields already set, and the original, stay as
 * they are.
 */
#include "app/libs/ConnectionOptions/Mac/connection_options_environment.h"

#include "app/Orivane/GlobalState/global_state.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"

namespace app::connection_options {

ConnectionOptionsEnvironment ConnectionOptionsEnvironment::resolved() const {
  ConnectionOptionsEnvironment out = *this;
  if (!out.connectivity) out.connectivity = runtime_system::TRGlobal::globalSystem().connectivity();
  // The node is settled first because its own queue comes before the process's main queue.
  if (!out.mainQueue) out.mainQueue = out.connectivity ? out.connectivity->mainQueue() : nullptr;
  if (!out.mainQueue) out.mainQueue = platform::dispatch::main_queue();
  if (!out.p2pConnectivityEnabled) {
    out.p2pConnectivityEnabled = [] {
      // Read at each call; no node means off.
      const auto& connectivity = orivane::GlobalState::shared()->connectivity();
      return connectivity && connectivity->p2pConnectivityEnabled();
    };
  }
  return out;
}

}  // namespace app::connection_options
