#include "app/Orivane/Orivane/qx_pairing_approval_manager.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "app/libs/L10n/Foundation/qx_localized_format.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "platform/dispatch/main_queue.h"
#include "sorvik_utils/escaped_text.h"

namespace app::orivane {
namespace {

using framework::foundation::QXLogLevel;
using framework::networking::connectivity::QXRemoteHost;

// The peer id a requester gives (peer-to-peer requests carry it under "peer_id"); none otherwise.
std::optional<std::string> peerIdOf(const std::any& userInfo) {
  const auto* remote = std::any_cast<QXRemoteHost>(&userInfo);
  if (remote == nullptr) return std::nullopt;
  const auto at = remote->infoDictionary.find("peer_id");
  if (at == remote->infoDictionary.end()) return std::nullopt;
  const auto* id = at->second.get<std::string>();
  return id ? std::optional<std::string>(*id) : std::nullopt;
}

// Which tablet asks: its self-chosen name, and a short form of its peer id where it gave one, so
// that two tablets of one name (or a neighbour posing as one) can be told apart.
std::string requesterText(const std::string& peerName, const std::any& userInfo) {
  const auto id = peerIdOf(userInfo);
  if (!id || id->empty()) return peerName;
  constexpr std::size_t kShortId = 8;
  return fmt::format("{} ({}{})", peerName, id->substr(0, kShortId), id->size() > kShortId ? "…" : "");
}

}  // namespace

std::string QXPairingApprovalManager::pairingApprovalSourceDescription(std::uint64_t source) {
  switch (source) {
    case QXPairingSourceNone:
      return "None";
    case QXPairingSourceWiFi:
      return "WiFi";
    case QXPairingSourceP2P:
      return "P2P";
    default:
      return "Unknown pairing approval source type";
  }
}

void QXPairingApprovalManager::assertMainThread(const char*) const {
  if (!platform::dispatch::main_queue()->isMainThread()) log_.assertion("[NSThread isMainThread]", "expected on mainThread");
}

void QXPairingApprovalManager::showWithSource(std::uint64_t source, const std::string& peerName, std::any userInfo,
                                              Completion completion) {
  assertMainThread(__func__);
  const std::string description = pairingApprovalSourceDescription(source);

  // Only a request still on screen, from the other path and from the same tablet, hands its
  // requester on: an answer for one tablet never allows another.
  QXAlert::Completion inFlight = [log = log_](std::int64_t) {
    log.write(QXLogLevel::Info, "Default empty in flight completion called.");
  };
  if (alert_ && alert_->isShown() && alert_->approvalSource != 0 && alert_->approvalSource != source &&
      peerName_ == peerName && alert_->completionBlock()) {
    log_.write(QXLogLevel::Info, fmt::format("Preserving in flight approval completion for approval source: {}",
                                             pairingApprovalSourceDescription(alert_->approvalSource)));
    inFlight = alert_->completionBlock();
  }
  if (alert_) {
    log_.write(QXLogLevel::Info,
               fmt::format("Pairing approval alert requested while one is already being shown for: `{}`. Dismissing "
                           "and showing for `{}`",
                           pairingApprovalSourceDescription(alert_->approvalSource), description));
    alert_->dismiss();
  }
  log_.write(QXLogLevel::Info, fmt::format("Showing pairing approval alert for `{}` with hostname: {}", description,
                                           sorvik_utils::escaped_text::escaped(requesterText(peerName, userInfo))));

  auto alert = QXAlert::create();
  const std::string requester = requesterText(peerName, userInfo);
  alert->messageText = QXLocalizedFormat("serverAllowAlert/titleFormat", requester);
  alert->informativeText = QXLocalizedFormat("serverAllowAlert/messageFormat", requester);
  alert->addButtonWithTitle(QXLocalizedString("serverAllowAlert/allow", ""));
  alert->addButtonWithTitle(QXLocalizedString("serverAllowAlert/deny", ""));
  alert->userInfo = std::move(userInfo);
  alert->approvalSource = source;
  alert_ = alert;
  peerName_ = peerName;
  alert->runOverOrivaneWithCompletionBlock(
      [log = log_, description, inFlight = std::move(inFlight), completion = std::move(completion)](std::int64_t result) {
        inFlight(result);
        log.write(QXLogLevel::Info,
                  fmt::format("dismissed pairing approval alert for source `{}`, buttonIndex: {}", description, result));
        if (completion) completion(result == 0);
      });
}

void QXPairingApprovalManager::onCancelledByRemoteHost(const QXRemoteHost& remoteHost) {
  assertMainThread(__func__);
  if (!alert_ || !alert_->isShown()) return;
  const auto* shown = std::any_cast<QXRemoteHost>(&alert_->userInfo);
  // A requester that gave its peer id is the same tablet only with the same id.
  if (shown == nullptr || !shown->isEqualToRemoteHost(remoteHost) || peerIdOf(alert_->userInfo) != peerIdOf(std::any(remoteHost))) {
    // Another tablet's cancellation must not deny the one on screen.
    log_.write(QXLogLevel::Error, "Device Miss Match:");
    log_.write(QXLogLevel::Error,
               fmt::format("_pairingAlert.userInfo: {}", shown != nullptr ? shown->description() : std::string("(null)")));
    log_.write(QXLogLevel::Error, fmt::format("remoteHost: {}", remoteHost.description()));
    return;
  }
  alert_->close();
  log_.write(QXLogLevel::Error, fmt::format("remoteHost: {}", remoteHost.description()));
}

}  // namespace app::orivane
