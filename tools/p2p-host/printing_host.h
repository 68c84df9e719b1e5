// The shared host as the peer-to-peer layer sees it, printing each runtime-availability report
// ("external socket runtime: YES type 3") before passing it on. Any thread.
#pragma once

#include <memory>
#include <string>

#include "console_delegate.h"
#include "framework/Networking/Connectivity/API/es_host.h"

namespace p2p_host {

// A wrapper that keeps no state of its own: each override hands its arguments to the inner host
// and returns that host's answer. Only the runtime-availability report does more, and its body is
// in the .cpp file. An override added here has to forward as well, or callers would no longer
// reach the inner host through it.
class PrintingHost final : public connectivity::ESHost {
 public:
  // `inner` must not be null, as the forwarding calls use it unchecked. Ownership is shared, so
  // the inner host lives at least as long as this wrapper.
  PrintingHost(std::shared_ptr<connectivity::ESHost> inner, Printer print);

  bool isConnectivityClient() const override { return inner_->isConnectivityClient(); }
  std::int64_t transportType() const override { return inner_->transportType(); }
  bool systemIsSleeping() const override { return inner_->systemIsSleeping(); }
  std::optional<std::string> getOurPeerInfo() override { return inner_->getOurPeerInfo(); }
  void approvePeer(const std::string& json) override { inner_->approvePeer(json); }
  bool peerIdIsPaired(const std::string& peerId) override { return inner_->peerIdIsPaired(peerId); }
  std::shared_ptr<connectivity::QXHostExternalSocketDelegate> externalSocketDelegate() override {
    return inner_->externalSocketDelegate();
  }
  void showPairingApproval(const connectivity::QXRemoteHost& requester, std::uint64_t pairingSource,
                           std::function<void(bool)> completion) override {
    inner_->showPairingApproval(requester, pairingSource, std::move(completion));
  }
  void pairingRequesterLeft(const connectivity::QXRemoteHost& requester) override { inner_->pairingRequesterLeft(requester); }
  void pendingPairingToRemoteHostP2P(const std::string& serverName) override {
    inner_->pendingPairingToRemoteHostP2P(serverName);
  }
  void remoteHostDeniedPairing(const connectivity::QXRemoteHost& remote, std::int64_t interface) override {
    inner_->remoteHostDeniedPairing(remote, interface);
  }
  void sorvikCoreManagerSetExternalSocketRuntimeAvailable(bool available,
                                                          sorvik_session_connection_type_t connectionType) override;

 private:
  // Both members are set once and never reassigned, so threads can read them without a lock.
  const std::shared_ptr<connectivity::ESHost> inner_;
  const Printer print_;
};

}  // namespace p2p_host
