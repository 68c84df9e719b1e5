/*
 * Works out which stored identity is this side's and which is the peer's. The role is mapped to a
 * side and identityOf turns that side into the stored identity; no result is kept here, so each
 * question starts from the role again.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_app_info_system.h"

namespace app::runtime_system {

std::optional<TRIdentitySide> TROurSideForRole(std::uint64_t role) {
  switch (role) {
    case 0: return TRIdentitySide::server;
    case 1: return TRIdentitySide::client;
    default: return std::nullopt;
  }
}

// Mirror of TROurSideForRole: role 0 gives client here and server there, while role 2 gives none
// in both, so the two must change together.
std::optional<TRIdentitySide> TRPeerSideForRole(std::uint64_t role) {
  switch (role) {
    case 0: return TRIdentitySide::client;
    case 1: return TRIdentitySide::server;
    default: return std::nullopt;
  }
}

std::shared_ptr<TRAppInfoIdentity> TRAppInfoSystem::identityOf(std::optional<TRIdentitySide> side) const {
  if (!side) return nullptr;
  return *side == TRIdentitySide::server ? serverIdentity() : clientIdentity();
}

std::shared_ptr<TRAppInfoIdentity> TRAppInfoSystem::ourIdentity() const { return identityOf(TROurSideForRole(role())); }
std::shared_ptr<TRAppInfoIdentity> TRAppInfoSystem::peerIdentity() const {
  return identityOf(TRPeerSideForRole(role()));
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
  // A case-sensitive search that matches anywhere in the text; a peer without that text gives
  // false with no log line.
  return peer->appIdentity && peer->appIdentity->find("VexaSecondary") != std::string::npos;
}

}  // namespace app::runtime_system
