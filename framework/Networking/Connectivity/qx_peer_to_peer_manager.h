// The calls the host makes into the peer-to-peer layer's shared manager. Until that layer is
// installed the default manager does nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "sorvik/session.h"

namespace framework::networking::connectivity {

class QXPeerToPeerManager {
 public:
  virtual ~QXPeerToPeerManager() = default;
  virtual void startDiscovery() {}
  virtual void startDiscoveryDelayed() {}
  virtual void shutdown() {}
  // The session's channel set is lent for the call.
  virtual void setupSorvikSessionStaticChannelsWithChannels(const sorvik_session_channels_t*) {}
  virtual void activeConnectionInterfaceUpdate(std::int64_t /*oldType*/, std::int64_t /*newType*/) {}
};

// The installed manager, or the do-nothing one.
std::shared_ptr<QXPeerToPeerManager> sharedPeerToPeerManager();
// Null restores the do-nothing manager.
void installPeerToPeerManager(std::shared_ptr<QXPeerToPeerManager> manager);

}  // namespace framework::networking::connectivity
