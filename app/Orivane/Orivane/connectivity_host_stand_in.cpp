/*
 * Makes the host with role 1 on first use and keeps it for the process; a null result is retried
 * next call.
 */
#include "app/Orivane/Orivane/connectivity_host_stand_in.h"

namespace app::orivane {

std::shared_ptr<framework::networking::connectivity::QXHost> ConnectivityHostStandInSharedInstance() {
  static std::shared_ptr<framework::networking::connectivity::QXHost> host;
  if (!host) host = framework::networking::connectivity::QXHost::initWithRole(1);
  return host;
}

}  // namespace app::orivane
