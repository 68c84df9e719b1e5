#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_app_info_system.h"

namespace app::runtime_system {

std::shared_ptr<TRAppInfoIdentity> TRAppInfoSystem::ourIdentity() const {
  switch (role()) {
    case 0: return serverIdentity();
    case 1: return clientIdentity();
    default: return nullptr;
  }
}

std::shared_ptr<TRAppInfoIdentity> TRAppInfoSystem::peerIdentity() const {
  switch (role()) {
    case 0: return clientIdentity();
    case 1: return serverIdentity();
    default: return nullptr;
  }
}

bool TRAppInfoSystem::hasPeerIdentity() const { return peerIdentity() != nullptr; }

bool TRAppInfoSystem::isPeerVexaSecondary() const {
  const auto peer = peerIdentity();
  if (!peer) {
    log().write(framework::foundation::QXLogLevel::Warn,
                "/ss: Peer identity is not yet available so we cannot determine if Vexa Secondary is the peer.  "
                "Try calling `hasPeerIdentity` to ensure it's available.");
    return false;
  }
  return peer->appIdentity && peer->appIdentity->find("VexaSecondary") != std::string::npos;
}

}  // namespace app::runtime_system
