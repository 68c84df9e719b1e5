// What the host tells the application. Every method is optional: the defaults do nothing, and
// those whose absence changes what the host does say so (a pairing request the delegate does not
// take is answered no; a throughput it does not give is not sent).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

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
  virtual void hostDidConnect(QXHost&) {}
  virtual void hostDidDisconnect(QXHost&) {}
  virtual void hostDidFailToConnect(QXHost&) {}
  // Asked on the event thread; none when the delegate does not measure it.
  virtual std::optional<std::int64_t> smoothedMeteredThroughput() { return std::nullopt; }
  // The 40-byte record is valid only during the call.
  virtual void hostDidRecvInputEvent(QXHost&, const std::uint8_t* /*record*/) {}
};

}  // namespace framework::networking::connectivity
