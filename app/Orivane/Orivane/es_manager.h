// The calls the application makes on the peer-to-peer manager, as an interface: the manager
// itself lives in the peer-to-peer layer and installs itself with `install`. Until one is
// installed `sharedInstance()` answers a stand-in that only writes one Debug line per call. Any
// thread.
#pragma once

#include <memory>

#include "sorvik_utils/json/value.h"

namespace app::orivane {

class ESManager {
 public:
  virtual ~ESManager() = default;

  // The installed manager, or the logging stand-in; never null.
  static std::shared_ptr<ESManager> sharedInstance();
  // Null uninstalls.
  static void install(std::shared_ptr<ESManager> manager);

  // `peerInfo` is the client identity as stored ("app_info.client_identity").
  virtual void checkPeerSupportedServicesWithPeerInfo(const sorvik_utils::json::Value& peerInfo) = 0;
  virtual void p2pWirelessPreferredDidChangeWithP2pWirelessPreferred(bool preferred) = 0;
  virtual void p2pConnectivityEnabledDidChangeWithEnabled(bool enabled) = 0;
  virtual void setManuallyDisabled(bool disabled) = 0;
};

}  // namespace app::orivane
