// One pairing-approval alert at a time, above every window. A new request replaces the shown one
// without answering it; when the same tablet asks over the other path while its alert is still
// up, the new alert carries the earlier requester's answer along, so one click answers both. A
// request replaced by another tablet's, or left unanswered for 60 s, is answered by nobody: its
// requester's own limit ends it. A cancellation closes the alert (answering no) only when it comes
// from the tablet shown. Each requester is answered at most once. The peer's name is only ever an
// argument of the texts. Main thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/Orivane/Orivane/qx_alert.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Networking/Connectivity/qx_remote_host.h"

namespace app::orivane {

enum QXPairingSource : std::uint64_t { QXPairingSourceNone = 0, QXPairingSourceWiFi = 1, QXPairingSourceP2P = 2 };

class QXPairingApprovalManager {
 public:
  using Completion = std::function<void(bool approve)>;

  explicit QXPairingApprovalManager(framework::foundation::QXLogSink logSink = {}) : log_(std::move(logSink)) {}

  // "None", "WiFi", "P2P", else "Unknown pairing approval source type".
  static std::string pairingApprovalSourceDescription(std::uint64_t source);

  void showWithSource(std::uint64_t source, const std::string& peerName, std::any userInfo, Completion completion);
  void onCancelledByRemoteHost(const framework::networking::connectivity::QXRemoteHost& remoteHost);

  // The last request's alert, kept after it has gone.
  const std::shared_ptr<QXAlert>& pairingAlert() const { return alert_; }
  // The alert while it is shown, else null.
  std::shared_ptr<QXAlert> shownAlert() const { return alert_ && alert_->isShown() ? alert_ : nullptr; }

 private:
  void assertMainThread(const char* method) const;

  framework::foundation::QXLogWriter log_;
  std::shared_ptr<QXAlert> alert_;
  std::string peerName_;
};

}  // namespace app::orivane
