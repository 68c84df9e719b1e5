// Restarting the machine: logind's Manager.Reboot with interactive authorization, so that the
// system's policy may ask the user, over the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
#pragma once

#include <string>

namespace platform::power {

// Whether logind accepted the request; on failure `error` (when given) says why.
bool requestRestart(std::string* error = nullptr);

}  // namespace platform::power
