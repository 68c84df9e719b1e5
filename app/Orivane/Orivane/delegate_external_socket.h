// The application delegate's answers to the peer-to-peer layer (QXHostExternalSocketDelegate).
// The delegate inherits this class, so the host finds the answers on its delegate. Each answer is
// read afresh from the state tree on every call and nothing is kept: the layer calls from its own
// queues, and the tree's typed reads are safe from any thread.
#pragma once

#include <functional>
#include <memory>

#include "app/Orivane/GlobalState/global_state.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_app_info_system.h"
#include "framework/Networking/Connectivity/API/qx_host_external_socket_delegate.h"

namespace app::orivane {

inline constexpr const char* kVexaDisplayAppIdentity = "VexaDisplay";

// Where the answers read; empty fields take the program's own trees (TRGlobal's "app_info" node
// and GlobalState's connectivity node).
struct ExternalSocketSources {
  std::function<std::shared_ptr<app::runtime_system::TRAppInfoSystem>()> appInfo;
  std::function<std::shared_ptr<GlobalState::Connectivity>()> connectivity;
};

// Wired links: USB (5) and peer-to-peer USB (7); none for a value that is not a link type.
bool isWiredResolvedDataLink(const sorvik_utils::json::Value& stored);

class QXAppDelegateExternalSocket : public framework::networking::connectivity::QXHostExternalSocketDelegate {
 public:
  explicit QXAppDelegateExternalSocket(ExternalSocketSources sources = {});

  std::expected<void, framework::networking::p2p::ESHandshake::HandshakeError> validatePeer(
      const platform::network::TxtRecord& txtRecord) override;
  framework::networking::p2p::ESHandshakeAppInfo handshakeAppInfo() override;
  platform::network::TxtRecord ourTXTRecord() override;
  std::optional<bool> peerIsVexaSecondary() override;
  bool isVexaDisplayApp() override;
  bool p2pConnectivityEnabled() override;
  bool resolvedLinkIsWired() override;

 private:
  std::shared_ptr<app::runtime_system::TRAppInfoIdentity> ourIdentity() const;

  ExternalSocketSources sources_;
};

}  // namespace app::orivane
