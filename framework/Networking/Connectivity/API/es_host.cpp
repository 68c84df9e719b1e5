/*
 * Forwards calls from the peer-to-peer classes to the process's shared host or to that host's
 * delegate. Apart from isConnectivityClient, each method looks the host up afresh, so a release
 * between two calls is noticed at the next one. The lookup can itself create the host, even for a
 * plain query. The local shared_ptr keeps the host alive until the call on it returns.
 */
#include "framework/Networking/Connectivity/API/es_host.h"

#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Networking/Connectivity/API/qx_host_extensions.h"

namespace framework::networking::connectivity {

// Asks the class and not an instance, so no host is looked up here.
bool ConnectivityESHost::isConnectivityClient() const { return QXHost::isConnectivityClient(); }

std::int64_t ConnectivityESHost::transportType() const {
  auto host = ConnectivityHost::sharedInstance();
  return host ? host->transportType() : QXHostTransportTypeDisconnected;
}

bool ConnectivityESHost::systemIsSleeping() const {
  auto host = ConnectivityHost::sharedInstance();
  return host && host->systemIsSleeping();
}

std::optional<std::string> ConnectivityESHost::getOurPeerInfo() {
  auto host = ConnectivityHost::sharedInstance();
  return host ? host->getOurPeerInfo() : std::nullopt;
}

void ConnectivityESHost::approvePeer(const std::string& json) {
  // The qualification matters: an unqualified approvePeer would find this class's member, which
  // hides the free function. The same goes for peerIdIsPaired and externalSocketDelegate below.
  if (auto host = ConnectivityHost::sharedInstance()) connectivity::approvePeer(*host, json);
}

bool ConnectivityESHost::peerIdIsPaired(const std::string& peerId) {
  auto host = ConnectivityHost::sharedInstance();
  return host && connectivity::peerIdIsPaired(*host, peerId);
}

std::shared_ptr<QXHostExternalSocketDelegate> ConnectivityESHost::externalSocketDelegate() {
  auto host = ConnectivityHost::sharedInstance();
  return host ? connectivity::externalSocketDelegate(*host) : nullptr;
}

namespace {

// Only the delegate is handed on; this function's reference to the host is dropped on return.
std::shared_ptr<QXHostDelegate> hostDelegate() {
  auto host = ConnectivityHost::sharedInstance();
  return host ? host->delegate() : nullptr;
}

}  // namespace

void ConnectivityESHost::showPairingApproval(const QXRemoteHost& requester, std::uint64_t pairingSource,
                                             std::function<void(bool approved)> completion) {
  if (auto delegate = hostDelegate()) delegate->showPairingApproval(requester.name, pairingSource, requester, std::move(completion));
}

void ConnectivityESHost::pairingRequesterLeft(const QXRemoteHost& requester) {
  // hostDelegate() would not do here: the delegate's call takes the host as well, so the reference
  // has to be held until that call returns.
  auto host = ConnectivityHost::sharedInstance();
  if (!host) return;
  if (auto delegate = host->delegate()) delegate->hostRemoteHostCancelledPairing(*host, requester);
}

void ConnectivityESHost::pendingPairingToRemoteHostP2P(const std::string& serverName) {
  if (auto delegate = hostDelegate()) delegate->pendingPairingToRemoteHostP2P(serverName);
}

void ConnectivityESHost::remoteHostDeniedPairing(const QXRemoteHost& remote, std::int64_t interface) {
  // Passes null where the cancelled-pairing call passes the host, so a delegate cannot rely on
  // that argument here.
  if (auto delegate = hostDelegate()) delegate->hostRemoteHostDeniedPairingOnInterface(nullptr, remote, interface);
}

void ConnectivityESHost::sorvikCoreManagerSetExternalSocketRuntimeAvailable(bool available,
                                                                            sorvik_session_connection_type_t connectionType) {
  if (auto host = ConnectivityHost::sharedInstance()) {
    host->sorvikCoreManagerSetExternalSocketRuntimeAvailable(available, connectionType);
  }
}

std::shared_ptr<ESHost> sharedESHost() {
  // The object has no fields of its own, so one instance can serve all callers without a lock.
  static const auto shared = std::make_shared<ConnectivityESHost>();
  return shared;
}

}  // namespace framework::networking::connectivity
