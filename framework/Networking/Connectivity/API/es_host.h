// ESHost: everything the peer-to-peer classes use of the host, and the only way they reach it.
// ConnectivityESHost binds it to the process's shared host (a call without a host does nothing
// and answers none or false); tests hand the classes a recording fake. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/Networking/Connectivity/API/qx_host_external_socket_delegate.h"
#include "framework/Networking/Connectivity/qx_remote_host.h"
#include "sorvik/connection_type.h"

namespace framework::networking::connectivity {

class ESHost {
 public:
  virtual ~ESHost() = default;

  virtual bool isConnectivityClient() const = 0;
  virtual std::int64_t transportType() const = 0;
  virtual bool systemIsSleeping() const = 0;
  // Our peer-information JSON; none when the engine gives none.
  virtual std::optional<std::string> getOurPeerInfo() = 0;
  virtual void approvePeer(const std::string& json) = 0;
  virtual bool peerIdIsPaired(const std::string& peerId) = 0;
  virtual std::shared_ptr<QXHostExternalSocketDelegate> externalSocketDelegate() = 0;
  // The host delegate's pairing calls, made where the caller is (the peer-to-peer layer calls them
  // on the main queue); nothing without a delegate, and then no answer ever comes. `requester`:
  // the peer's name, and its peer id under "peer_id" of its info dictionary.
  virtual void showPairingApproval(const QXRemoteHost& requester, std::uint64_t pairingSource,
                                   std::function<void(bool approved)> completion) = 0;
  // The requester of a prompt shown by showPairingApproval has gone (or its wait ran out): its
  // prompt closes.
  virtual void pairingRequesterLeft(const QXRemoteHost& requester) = 0;
  virtual void pendingPairingToRemoteHostP2P(const std::string& serverName) = 0;
  virtual void remoteHostDeniedPairing(const QXRemoteHost& remote, std::int64_t interface) = 0;
  // The router's relay of a runtime's availability on connection type 3 or 4.
  virtual void sorvikCoreManagerSetExternalSocketRuntimeAvailable(bool available,
                                                                  sorvik_session_connection_type_t connectionType) = 0;
};

class ConnectivityESHost final : public ESHost {
 public:
  bool isConnectivityClient() const override;
  std::int64_t transportType() const override;
  bool systemIsSleeping() const override;
  std::optional<std::string> getOurPeerInfo() override;
  void approvePeer(const std::string& json) override;
  bool peerIdIsPaired(const std::string& peerId) override;
  std::shared_ptr<QXHostExternalSocketDelegate> externalSocketDelegate() override;
  void showPairingApproval(const QXRemoteHost& requester, std::uint64_t pairingSource,
                           std::function<void(bool approved)> completion) override;
  void pairingRequesterLeft(const QXRemoteHost& requester) override;
  void pendingPairingToRemoteHostP2P(const std::string& serverName) override;
  void remoteHostDeniedPairing(const QXRemoteHost& remote, std::int64_t interface) override;
  void sorvikCoreManagerSetExternalSocketRuntimeAvailable(bool available,
                                                          sorvik_session_connection_type_t connectionType) override;
};

// The binding the peer-to-peer classes use unless they are handed another.
std::shared_ptr<ESHost> sharedESHost();

}  // namespace framework::networking::connectivity
