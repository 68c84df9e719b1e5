// What the application's delegate gives the peer-to-peer layer. The host finds it by asking
// whether its (weakly held) delegate also implements this interface; the layer calls it from its
// own queues, so every member must be safe from any thread.
#pragma once

#include <expected>
#include <optional>

#include "framework/Networking/P2P/es_handshake.h"
#include "platform/network/txt_record.h"

namespace framework::networking::connectivity {

class QXHostExternalSocketDelegate {
 public:
  virtual ~QXHostExternalSocketDelegate() = default;

  // A peer's TXT record checked against ours, built afresh.
  virtual std::expected<void, p2p::ESHandshake::HandshakeError> validatePeer(
      const platform::network::TxtRecord& txtRecord) = 0;
  virtual p2p::ESHandshakeAppInfo handshakeAppInfo() = 0;
  virtual platform::network::TxtRecord ourTXTRecord() = 0;
  // None while the peer's identity is unknown.
  virtual std::optional<bool> peerIsVexaSecondary() = 0;
  virtual bool isVexaDisplayApp() = 0;
  virtual bool p2pConnectivityEnabled() = 0;
  virtual bool resolvedLinkIsWired() = 0;
};

}  // namespace framework::networking::connectivity
