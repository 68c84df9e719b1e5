/*
 * Answers permission questions from live probes and keeps one stored key that decides whether the
 * launch-time guess may probe screen capture. The guess only reads the key; the prompt method
 * probes and, on success, has it written, so the guess stays false until a prompt has once
 * succeeded.
 */
#include "app/Orivane/Orivane/qx_mac_utils.h"

#include <utility>

#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_platform.h"

namespace app::orivane {

using framework::foundation::QXLog;
using framework::foundation::QXLogLevel;

QXMacUtils::QXMacUtils(std::shared_ptr<platform::permissions::Permissions> permissions,
                       std::shared_ptr<platform::foundation::UserDefaults> defaults,
                       std::optional<std::string> build_number)
    : permissions_(std::move(permissions)), defaults_(std::move(defaults)), build_number_(std::move(build_number)) {}

QXMacUtils& QXMacUtils::shared() {
  static QXMacUtils utils(platform::permissions::x11_permissions(), platform::foundation::standardUserDefaults(),
                          framework::foundation::QXBuildNumberString());
  return utils;
}

bool QXMacUtils::applicationCanPostEvents() { return permissions_->input_posting().granted; }

void QXMacUtils::promptUserForAccessibilityAccess() {
  const auto check = permissions_->input_posting();
  if (!check.granted) QXLog(__FILE__, __LINE__, QXLogLevel::Info, "{}", check.fix);
}

void QXMacUtils::applicationGuessCanAccessScreenWithCompletion(const Completion& completion) {
  if (!systemRequiresScreenRecordingPersmission()) {
    completion(true);
  } else if (defaults_->objectForKey(kApplicationGuessCanAccessScreenKey)) {
    // Only the key's presence counts, not its value; access lost since then still yields false,
    // because this probes again.
    promptUserForScreenAccessWithCompletion(completion);
  } else {
    completion(false);
  }
}

void QXMacUtils::promptUserForScreenAccessWithCompletion(const Completion& completion) {
  const auto check = permissions_->screen_capture();
  if (check.granted) {
    saveAccessCheck();
  } else {
    QXLog(__FILE__, __LINE__, QXLogLevel::Error, "Error with screen capture: {}", check.fix);
  }
  // Runs after the key is saved, so a guess made inside the completion already sees it. A failed
  // probe leaves an earlier key in place.
  completion(check.granted);
}

void QXMacUtils::saveAccessCheck() {
  // The first value stays: a key written by build "41" is not replaced under build "42".
  if (defaults_->objectForKey(kApplicationGuessCanAccessScreenKey)) return;
  defaults_->setObject(platform::foundation::PlistValue(build_number_.value_or("000")), kApplicationGuessCanAccessScreenKey);
  defaults_->synchronize();
}

}  // namespace app::orivane
