// The connection's switches, link and quality figures, under "connectivity".
#pragma once

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

// Declares a state node for the connection: its switches, the link types allowed, current and
// resolved, and the measured quality. The key table gives each value its name, access and type,
// and the node class is built from it. The values are independent as far as this node goes: it
// neither checks them nor derives one from another.
#define TR_CONNECTIVITY_KEYS(K)                                                  \
  K(enabled, Enabled, RW, bool)                                                  \
  K(connected, Connected, RW, bool)                                              \
  K(transportType, TransportType, RW, std::uint64_t)                             \
  K(signalStrength, SignalStrength, RW, std::uint64_t)                           \
  K(rtt, Rtt, RW, float)                                                         \
  K(signalRtt, SignalRtt, RW, float)                                             \
  K(wifiEnabled, WifiEnabled, RW, bool)                                          \
  K(usbEnabled, UsbEnabled, RW, bool)                                            \
  K(officeMode, OfficeMode, RW, bool)                                            \
  K(showManualWifiButton, ShowManualWifiButton, RW, bool)                        \
  K(allowedDataLinkType, AllowedDataLinkType, RW, std::uint64_t)                 \
  K(currentDataLinkType, CurrentDataLinkType, RW, std::uint64_t)                 \
  K(resolvedDataLinkType, ResolvedDataLinkType, RW, std::uint64_t)               \
  K(currentWifiSsid, CurrentWifiSsid, RW, std::string)                           \
  K(directLinkWifiPriorityEnabled, DirectLinkWifiPriorityEnabled, RW, bool)

// The reset covers wifiEnabled, usbEnabled, showManualWifiButton and
// directLinkWifiPriorityEnabled; enabled, officeMode and the link types keep their values, so a
// new switch must be added to it by hand.
class TRConnectivitySystem final : public QXCoreStateSystem {
  TR_NODE_BASICS(TRConnectivitySystem, "connectivity")
  TR_NODE_KEYS(TR_CONNECTIVITY_KEYS)

  // The four link switches, in order.
  void resetToDefaults() const;
};

}  // namespace app::runtime_system
