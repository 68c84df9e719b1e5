// The battery levels and charging states of both sides, under "battery".
#pragma once

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

// Declares a state node that holds three read-write values for each side: a level, a charging flag
// and whether a battery is used. It has no logic of its own; the table below supplies the keys and
// TR_NODE_BASICS the construction.
#define TR_BATTERY_KEYS(K)                                          \
  K(clientBatteryLevel, ClientBatteryLevel, RW, std::uint64_t)     \
  K(clientBatteryCharging, ClientBatteryCharging, RW, bool)        \
  K(clientUsesBattery, ClientUsesBattery, RW, bool)                \
  K(serverBatteryLevel, ServerBatteryLevel, RW, std::uint64_t)     \
  K(serverBatteryCharging, ServerBatteryCharging, RW, bool)        \
  K(serverUsesBattery, ServerUsesBattery, RW, bool)

class TRBatterySystem final : public QXCoreStateSystem {
  TR_NODE_BASICS(TRBatterySystem, "battery")
  TR_NODE_KEYS(TR_BATTERY_KEYS)
};

}  // namespace app::runtime_system
