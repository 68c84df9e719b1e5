// What the application may do on this desktop, and its launch-time guess whether screen capture
// works. No system prompt exists here: asking for a permission logs how to grant it. The guess
// remembers, under "applicationGuessCanAccessScreen", that one capture probe has succeeded.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/user_defaults.h"
#include "platform/permissions/permissions.h"

namespace app::orivane {

inline constexpr const char* kApplicationGuessCanAccessScreenKey = "applicationGuessCanAccessScreen";

class QXMacUtils {
 public:
  using Completion = std::function<void(bool)>;

  // `build_number`: what the key is given after the first good probe ("000" when none).
  QXMacUtils(std::shared_ptr<platform::permissions::Permissions> permissions,
             std::shared_ptr<platform::foundation::UserDefaults> defaults, std::optional<std::string> build_number);

  // Over the X11 probes, the standard user defaults and the main bundle's build number.
  static QXMacUtils& shared();

  bool applicationCanPostEvents();
  void promptUserForAccessibilityAccess();
  static constexpr bool systemRequiresScreenRecordingPersmission() { return true; }
  // A first launch answers NO without probing; once a probe has succeeded a live probe answers.
  void applicationGuessCanAccessScreenWithCompletion(const Completion& completion);
  // Probes screen capture and calls `completion` on the calling thread.
  void promptUserForScreenAccessWithCompletion(const Completion& completion);

 private:
  void saveAccessCheck();

  std::shared_ptr<platform::permissions::Permissions> permissions_;
  std::shared_ptr<platform::foundation::UserDefaults> defaults_;
  std::optional<std::string> build_number_;
};

}  // namespace app::orivane
