// The console host's delegate: the seven external-socket answers, read afresh from the global
// state (our identity "app_info.server_identity", the peer's "app_info.client_identity",
// "connectivity.p2p_connectivity_enabled", "connectivity.resolved_data_link_type"), and pairing
// prompts of both paths (the engine's and the peer-to-peer coordinator's) printed and answered
// by a line "y" or "n" on standard input, oldest prompt first. Any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "framework/Networking/Connectivity/API/qx_host_external_socket_delegate.h"
#include "framework/Networking/Connectivity/qx_host_delegate.h"
#include "sorvik/runtime.h"
#include "sorvik_utils/json/value.h"

namespace p2p_host {

namespace connectivity = framework::networking::connectivity;
namespace p2p = framework::networking::p2p;

using Printer = std::function<void(const std::string& line)>;

class ConsoleDelegate final : public connectivity::QXHostDelegate, public connectivity::QXHostExternalSocketDelegate {
 public:
  // `state` stays the caller's and must outlive the delegate.
  ConsoleDelegate(sorvik_runtime_handle* state, Printer print);

  // A line of standard input: the answer to the oldest open prompt; false when none is open.
  bool answer(bool approved);
  std::size_t openPrompts() const;

  // QXHostDelegate.
  bool hostPairToRemoteHost(connectivity::QXHost&, const connectivity::QXRemoteHost& remote,
                            PairingCompletion completion) override;
  void showPairingApproval(const std::string& peerName, std::uint64_t pairingSource, std::any userInfo,
                           PairingCompletion completion) override;
  void hostDidConnect(connectivity::QXHost& host) override;
  void hostDidDisconnect(connectivity::QXHost&) override;
  void hostDidRecvInputEvent(connectivity::QXHost&, const std::uint8_t* record) override;

  // QXHostExternalSocketDelegate.
  std::expected<void, p2p::ESHandshake::HandshakeError> validatePeer(const platform::network::TxtRecord& txt) override;
  p2p::ESHandshakeAppInfo handshakeAppInfo() override;
  platform::network::TxtRecord ourTXTRecord() override;
  std::optional<bool> peerIsVexaSecondary() override;
  bool isVexaDisplayApp() override;
  bool p2pConnectivityEnabled() override;
  bool resolvedLinkIsWired() override;

 private:
  void prompt(const std::string& text, PairingCompletion completion);
  std::optional<sorvik_utils::json::Value> json(const char* keyPath) const;
  std::optional<std::string> text(const sorvik_utils::json::Value& object, const char* member) const;

  sorvik_runtime_handle* const state_;
  const Printer print_;
  mutable std::mutex lock_;
  std::deque<PairingCompletion> prompts_;
};

}  // namespace p2p_host
