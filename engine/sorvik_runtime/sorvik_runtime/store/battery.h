// The battery node ("battery"): each side's battery level, charging state and whether it runs on
// a battery at all. Each side publishes its own three keys.
#pragma once

#include <cstdint>

#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::battery {

#define SORVIK_BATTERY_KEYS(P, N)                                            \
  P(client_battery_level, std::uint32_t, Temporary, Client, 0u)              \
  P(client_battery_charging, bool, Temporary, Client, false)                 \
  P(server_battery_level, std::uint32_t, Temporary, Server, 0u)              \
  P(server_battery_charging, bool, Temporary, Server, false)                 \
  P(server_uses_battery, bool, Persistent, Server, true)                     \
  P(client_uses_battery, bool, Persistent, Client, true)

class Battery : public node::NodeBase {
  SORVIK_NODE_DECLARE(Battery)
  SORVIK_BATTERY_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)
};

}  // namespace sorvik_runtime::store::battery
