// What the host tells the application. Every method is optional: the defaults do nothing, and
// those whose absence changes what the host does say so (a pairing request the delegate does not
// take is answered no; a throughput it does not give is not sent).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/Networking/Connectivity/qx_remote_host.h"
#include "platform/foundation/qx_error.h"

namespace framework::networking::connectivity {

class QXHost;

class QXHostDelegate {
 public:
  using PairingCompletion = std::function<void(bool approved)>;
  virtual ~QXHostDelegate() = default;

  virtual void hostWillConnectToRemoteHost(QXHost&, const QXRemoteHost&) {}
  virtual void hostDidFailToValidateRemoteHost(QXHost&, const QXRemoteHost&, const platform::foundation::QXError&) {}
  // False when the delegate does not take pairing requests; the completion may run on any thread.
  virtual bool hostPairToRemoteHost(QXHost&, const QXRemoteHost&, PairingCompletion) { return false; }
  virtual void hostRemoteHostCancelledPairing(QXHost&, const QXRemoteHost&) {}
  virtual void hostRemoteHostDeniedPairing(QXHost&, const QXRemoteHost&, const void* /*interface*/) {}
  // Peer-to-peer pairing, on the main queue: ask the user whether `peerName` may pair (the
  // completion once, on any thread); tell a client that its server waits for its user; tell a
  // client that its server's user said no (no host on the peer-to-peer path).
  virtual void showPairingApproval(const std::string& /*peerName*/, std::uint64_t /*pairingSource*/, std::any /*userInfo*/,
                                   PairingCompletion /*completion*/) {}
  virtual void pendingPairingToRemoteHostP2P(const std::string& /*serverName*/) {}
  virtual void hostRemoteHostDeniedPairingOnInterface(QXHost* /*host*/, const QXRemoteHost&, std::int64_t /*interface*/) {}
  virtual void hostDidConnect(QXHost&) {}
  virtual void hostDidDisconnect(QXHost&) {}
  virtual void hostDidFailToConnect(QXHost&) {}
  // Asked on the event thread; none when the delegate does not measure it.
  virtual std::optional<std::int64_t> smoothedMeteredThroughput() { return std::nullopt; }
  // The 40-byte record is valid only during the call.
  virtual void hostDidRecvInputEvent(QXHost&, const std::uint8_t* /*record*/) {}
};

}  // namespace framework::networking::connectivity
