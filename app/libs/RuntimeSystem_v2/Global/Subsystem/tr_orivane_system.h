// The mirrored region of the Mac's screen, under "orivane".
#pragma once

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

// A row's first name is both the getter and the key handed to the store, its second the setter's
// ending: selectedFrame() and setSelectedFrame(). Renaming the first name therefore also changes
// which stored value is read.
#define TR_ORIVANE_KEYS(K)                                   \
  K(screenIdentifier, ScreenIdentifier, RW, std::string)    \
  K(selectedFrame, SelectedFrame, RW, CGRect)               \
  K(clientSize, ClientSize, RW, CGSize)                     \
  K(proportionalResize, ProportionalResize, RW, bool)

class TROrivaneSystem final : public QXCoreStateSystem {
  TR_NODE_BASICS(TROrivaneSystem, "orivane")
  TR_NODE_KEYS(TR_ORIVANE_KEYS)

  void resetToDefaults() const;
};

}  // namespace app::runtime_system
