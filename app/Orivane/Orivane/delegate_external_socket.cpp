/*
 * Computes its answers from two getters, one for app info and one for connectivity, which are
 * fixed at construction and called again for each question. The handshake answers build on each
 * other: the identity becomes a handshake app info, that becomes the TXT record, and checking a
 * peer compares this record with the received one. Either getter may return null, and the answers
 * then rest on an empty app info, nullopt or false.
 */
#include "app/Orivane/Orivane/delegate_external_socket.h"

#include <utility>
#include <variant>

#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"

namespace app::orivane {

namespace p2p = framework::networking::p2p;

bool isWiredResolvedDataLink(const sorvik_utils::json::Value& stored) {
  // The value must be held as an unsigned 64-bit integer; a 5 stored as another type gives null
  // here and reads as not wired.
  const auto* number = std::get_if<std::uint64_t>(&stored.data());
  // Only the link types 0 to 7 read as a resolved link.
  if (number == nullptr || *number > 7) return false;
  return *number == 5 || *number == 7;
}

QXAppDelegateExternalSocket::QXAppDelegateExternalSocket(ExternalSocketSources sources) : sources_(std::move(sources)) {
  if (!sources_.appInfo) sources_.appInfo = [] { return app::runtime_system::TRGlobal::globalSystem().appInfo(); };
  if (!sources_.connectivity) {
    sources_.connectivity = []() -> std::shared_ptr<GlobalState::Connectivity> {
      const auto& root = GlobalState::shared();
      return root ? root->connectivity() : nullptr;
    };
  }
}

std::shared_ptr<app::runtime_system::TRAppInfoIdentity> QXAppDelegateExternalSocket::ourIdentity() const {
  const auto appInfo = sources_.appInfo();
  return appInfo ? appInfo->ourIdentity() : nullptr;
}

std::expected<void, p2p::ESHandshake::HandshakeError> QXAppDelegateExternalSocket::validatePeer(
    const platform::network::TxtRecord& txtRecord) {
  return p2p::ESHandshake::validatePeers(ourTXTRecord(), txtRecord);
}

p2p::ESHandshakeAppInfo QXAppDelegateExternalSocket::handshakeAppInfo() {
  const auto identity = ourIdentity();
  if (!identity) return {};
  return p2p::ESHandshakeAppInfo(identity->appIdentity.value_or(""), identity->networkProtocolVersion,
                                 identity->version.value_or(""));
}

platform::network::TxtRecord QXAppDelegateExternalSocket::ourTXTRecord() {
  return p2p::initWithHandshakeAppInfo(handshakeAppInfo());
}

std::optional<bool> QXAppDelegateExternalSocket::peerIsVexaSecondary() {
  const auto appInfo = sources_.appInfo();
  // Nullopt keeps an unknown peer apart from one that is known not to be secondary.
  if (!appInfo || !appInfo->hasPeerIdentity()) return std::nullopt;
  return appInfo->isPeerVexaSecondary();
}

bool QXAppDelegateExternalSocket::isVexaDisplayApp() {
  const auto identity = ourIdentity();
  // An empty appIdentity compares unequal to the name, so it gives false without a check of its
  // own.
  return identity && identity->appIdentity == kVexaDisplayAppIdentity;
}

bool QXAppDelegateExternalSocket::p2pConnectivityEnabled() {
  const auto connectivity = sources_.connectivity();
  return connectivity && connectivity->p2pConnectivityEnabled();
}

bool QXAppDelegateExternalSocket::resolvedLinkIsWired() {
  const auto connectivity = sources_.connectivity();
  return connectivity && isWiredResolvedDataLink(connectivity->resolvedDataLinkType());
}

}  // namespace app::orivane
