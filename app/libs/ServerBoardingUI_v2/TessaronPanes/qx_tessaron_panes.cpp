/*
 * Supplies the defaults the panes share. resolved() copies an environment, resolves the boarding
 * part first and then fills each empty function, so panes can call them untested; functions
 * already set are kept, which lets a caller replace one.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <string>

#include "app/libs/InterfaceHelpers/qx_activation.h"
#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "platform/foundation/user_defaults.h"

namespace app::server_boarding::tessaron_panes {

bool QXFastAnimationsEnabled() {
  const auto defaults = platform::foundation::standardUserDefaults();
  // Only the presence of a value counts, so a stored false also turns fast animations on.
  return defaults && defaults->objectForKey(std::string(libs::l10n::kQXFastAnimationsKey)).has_value();
}

QXPaneEnvironment QXPaneEnvironment::resolved() const {
  QXPaneEnvironment out = *this;
  out.boarding = boarding.resolved();
  if (!out.fastAnimations) out.fastAnimations = [] { return QXFastAnimationsEnabled(); };
  if (!out.animateViews) {
    // Captures the resolved queue by value, so the function stays usable after this environment is
    // gone.
    out.animateViews = [queue = out.boarding.mainQueue](double duration, double delay, std::function<void()> animations,
                                                        std::function<void()> completion) {
      interface_helpers::animateViewsWithDuration(duration, delay, std::move(animations), std::move(completion), queue);
    };
  }
  if (!out.activateApplication) {
    out.activateApplication = [] { interface_helpers::QXActivateApplicationWindows(); };
  }
  return out;
}

}  // namespace app::server_boarding::tessaron_panes
