// The host's connectivity switch: off shuts peer-to-peer discovery down and then tells the
// server manager to stop listening at once; on schedules the delayed discovery start and then
// tells the server manager to listen again. Runs on the caller's thread (a client host's
// switching off goes to a background thread).
#pragma once

#include <functional>
#include <optional>

#include "framework/Runtime/qx_sorvik_core_result.h"

namespace framework::networking::connectivity {

// Every field empty: the program's own (the installed peer-to-peer manager, the shared host's
// server manager, the host class's role, a detached thread).
struct ConnectivitySwitchEnvironment {
  std::function<void()> startDiscoveryDelayed;
  std::function<void()> shutdownDiscovery;
  // The server manager's answer; none when there is no server manager.
  std::function<std::optional<runtime::QXSorvikCoreResult>(bool enabled)> setConnectivityEnabled;
  std::function<bool()> isConnectivityClient;
  std::function<void(std::function<void()>)> background;
};

void enableConnectivity(bool enabled, const ConnectivitySwitchEnvironment& environment = {});
inline void enableConnectivityWithEnabled(bool enabled) { enableConnectivity(enabled); }

}  // namespace framework::networking::connectivity
