// The discovery manager's USB link monitor: the link-watching ESUSBMonitor, reporting to the
// manager it was made for, and the system's "is any USB link active" read.
#pragma once

#include <memory>

#include "framework/Networking/P2P/Discovery/es_discovery_ports.h"

namespace framework::networking::p2p {

class ESManager;

std::shared_ptr<ESDiscoveryUSBMonitor> makeLinkUSBMonitor(std::weak_ptr<ESManager> manager);
bool systemHasActiveUSBInterface();

}  // namespace framework::networking::p2p
