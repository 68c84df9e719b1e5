// One pairing-approval alert at a time: a new request closes the one shown (answering it no). The
// answer is given once: yes for Allow, no for Deny or a close (a request the tablet cancelled); an
// alert that closes itself after its time limit answers nobody, so the engine's own limit rejects.
// Main thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/Orivane/Orivane/qx_alert.h"
#include "framework/Networking/Connectivity/qx_remote_host.h"

namespace app::orivane {

enum QXPairingSource : std::uint64_t { QXPairingSourceNone = 0, QXPairingSourceWiFi = 1, QXPairingSourceP2P = 2 };

class QXPairingApprovalManager {
 public:
  using Completion = std::function<void(bool approve)>;

  void showWithSource(std::uint64_t source, const std::string& peerName, std::any userInfo, Completion completion);
  void onCancelledByRemoteHost(const framework::networking::connectivity::QXRemoteHost& remoteHost);

  const std::shared_ptr<QXAlert>& shownAlert() const { return alert_; }

 private:
  std::shared_ptr<QXAlert> alert_;
  std::any userInfo_;
};

}  // namespace app::orivane
