// The one notice of damaged user defaults: the settings file could not be read, was kept aside,
// and the program started with its default settings. Main thread.
#pragma once

#include <optional>

#include "app/Orivane/Orivane/qx_app_delegate.h"
#include "platform/foundation/user_defaults.h"

namespace app::orivane {

// The notice's texts for `damage`.
AlertTexts defaultsDamageTexts(const platform::foundation::UserDefaultsDamage& damage);

// Shows the notice, without waiting for its answer, when the standard defaults were damaged and
// no notice was shown yet.
void noticeDamagedDefaults();

}  // namespace app::orivane
