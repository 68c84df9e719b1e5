/*
 * Puts four link settings back to their defaults by whole keypath, in a fixed order; a failure is
 * logged and the others still follow.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_key_resets.h"

namespace app::runtime_system {

void TRConnectivitySystem::resetToDefaults() const {
  resetKeypathsInOrder(*this, {"connectivity.wifi_enabled", "connectivity.usb_enabled",
                               "connectivity.show_manual_wifi_button",
                               "connectivity.direct_link_wifi_priority_enabled"});
}

}  // namespace app::runtime_system
