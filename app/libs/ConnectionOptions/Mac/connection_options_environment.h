// What the connection-options control and its popover work over: the connectivity node they read,
// observe and write, the main queue of the delayed update and the quality timer, the switch of
// the peer-to-peer layer read through GlobalState, and where their log lines go. Empty fields take
// the program's own (the state tree's root, its main queue, GlobalState.shared, the engine's log).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/main_queue.h"

namespace app::connection_options {

struct ConnectionOptionsEnvironment {
  std::shared_ptr<runtime_system::TRConnectivitySystem> connectivity;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  // "connectivity.p2p_connectivity_enabled".
  std::function<bool()> p2pConnectivityEnabled;
  framework::foundation::QXLogSink logSink;

  // This environment with every empty field filled from the program.
  ConnectionOptionsEnvironment resolved() const;
};

// The connectivity node's keys that both the control and its popover observe, and how their log
// lines spell a flag.
inline constexpr const char* kOfficeMode = "officeMode";
inline constexpr const char* kDirectLinkWifiPriorityEnabled = "directLinkWifiPriorityEnabled";
inline std::string_view trueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace app::connection_options
