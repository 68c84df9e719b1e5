#include "app/Orivane/Orivane/qx_pairing_approval_manager.h"

#include <utility>

#include "app/libs/L10n/Foundation/qx_localized_format.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "platform/dispatch/main_queue.h"
#include "framework/Foundation/qx_log.h"

namespace app::orivane {

void QXPairingApprovalManager::showWithSource(std::uint64_t source, const std::string& peerName, std::any userInfo,
                                              Completion completion) {
  if (!platform::dispatch::main_queue()->isMainThread()) {
    framework::foundation::QXAssertionFailure("[NSThread isMainThread]", __func__, __FILE_NAME__, __LINE__, "expected on mainThread");
  }
  if (alert_) alert_->close();
  framework::foundation::QXLog(__FILE_NAME__, __LINE__, framework::foundation::QXLogLevel::Info,
                               "Pairing approval asked for \"{}\" (source {})", peerName, source);
  auto alert = QXAlert::create();
  alert->messageText = QXLocalizedFormat("serverAllowAlert/titleFormat", peerName);
  alert->informativeText = QXLocalizedFormat("serverAllowAlert/messageFormat", peerName);
  alert->addButtonWithTitle(QXLocalizedString("serverAllowAlert/allow", ""));
  alert->addButtonWithTitle(QXLocalizedString("serverAllowAlert/deny", ""));
  std::weak_ptr<QXAlert> weak = alert;
  alert->setClosedHook([this, weak] {
    if (alert_ == weak.lock()) {
      alert_.reset();
      userInfo_.reset();
    }
  });
  alert_ = alert;
  userInfo_ = std::move(userInfo);
  alert->runOverOrivaneWithCompletionBlock([completion = std::move(completion)](std::int64_t index) {
    if (completion) completion(index == 0);
  });
}

void QXPairingApprovalManager::onCancelledByRemoteHost(const framework::networking::connectivity::QXRemoteHost&) {
  if (alert_) alert_->close();
}

}  // namespace app::orivane
