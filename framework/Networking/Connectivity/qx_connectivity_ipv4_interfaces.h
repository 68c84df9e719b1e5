// The machine's IPv4 addresses by interface name, in dotted-decimal text, read afresh on every
// call. Loopback's 127.0.0.1 and the unspecified 0.0.0.0 are left out; an interface with several
// addresses keeps the one the system lists last. Empty when the list cannot be read. Any thread.
#pragma once

#include <map>
#include <string>

namespace framework::networking::connectivity {

std::map<std::string, std::string> QXConnectivityIPv4Interfaces();

}  // namespace framework::networking::connectivity
