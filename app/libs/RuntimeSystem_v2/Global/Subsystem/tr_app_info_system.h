// This side's role and the two stored application identities, under "app_info"; which identity
// is ours and which the peer's follows from the role (0 server side, 1 client side).
#pragma once

#include <cstdint>
#include <optional>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_app_info_identity.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

#define TR_APP_INFO_KEYS(K)                                                  \
  K(role, Role, RW, std::uint64_t)                                          \
  K(serverIdentity, ServerIdentity, RW, std::shared_ptr<TRAppInfoIdentity>) \
  K(clientIdentity, ClientIdentity, RW, std::shared_ptr<TRAppInfoIdentity>)

// Which of the two stored identities a role makes ours and which the peer's; none for a role
// other than 0 and 1.
enum class TRIdentitySide { server, client };
std::optional<TRIdentitySide> TROurSideForRole(std::uint64_t role);
std::optional<TRIdentitySide> TRPeerSideForRole(std::uint64_t role);

class TRAppInfoSystem final : public QXCoreStateSystem {
  TR_NODE_BASICS(TRAppInfoSystem, "app_info")
  TR_NODE_KEYS(TR_APP_INFO_KEYS)

  // None for a role other than 0 and 1.
  std::shared_ptr<TRAppInfoIdentity> ourIdentity() const;
  std::shared_ptr<TRAppInfoIdentity> peerIdentity() const;
  bool hasPeerIdentity() const;
  // Whether the peer's identity names the display product's second-Mac edition; without a peer
  // identity a Warn line and false.
  bool isPeerVexaSecondary() const;

 private:
  std::shared_ptr<TRAppInfoIdentity> identityOf(std::optional<TRIdentitySide> side) const;
};

}  // namespace app::runtime_system
