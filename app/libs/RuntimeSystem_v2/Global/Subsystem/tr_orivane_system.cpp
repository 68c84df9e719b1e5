/*
 * Resets the mirrored region's four keys in one fixed order.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_orivane_system.h"

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_key_resets.h"

namespace app::runtime_system {

void TROrivaneSystem::resetToDefaults() const {
  // These are full snake-case keypaths, so a key renamed in TR_ORIVANE_KEYS must be renamed here
  // too.
  resetKeypathsInOrder(*this, {"orivane.screen_identifier", "orivane.selected_frame", "orivane.client_size",
                               "orivane.proportional_resize"});
}

}  // namespace app::runtime_system
