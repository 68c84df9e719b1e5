// The Mac's screens and the selected one, under "screen", with the display product's screen and
// where it lies beside the others. Every answer reads the screen list from the store again.
#pragma once

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_screen.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

#define TR_SCREEN_KEYS(K)                                                \
  K(allScreens, AllScreens, RW, std::shared_ptr<TRScreensRepository>)   \
  K(selectedScreenIndex, SelectedScreenIndex, RW, std::int32_t)

// Where the display product's screen lies: none in the list, left of every other screen (also
// when alone), right of every other, or anything else (overlapping, above, below).
enum TRVexaScreenArrangement : std::uint64_t {
  TRVexaScreenArrangementNone = 0,
  TRVexaScreenArrangementLeft = 1,
  TRVexaScreenArrangementRight = 2,
  TRVexaScreenArrangementOther = 3,
};

class TRScreenSystem final : public QXCoreStateSystem {
  TR_NODE_BASICS(TRScreenSystem, "screen")
  TR_NODE_KEYS(TR_SCREEN_KEYS)

  // None when the index is negative or not below the screen count.
  std::shared_ptr<TRRuntimeScreen> selectedScreen() const;
  // The first screen whose vendor is 2147483647.
  std::shared_ptr<TRRuntimeScreen> vexaScreen() const;
  // Touching edges count as beside.
  std::uint64_t vexaScreenArrangement() const;
};

}  // namespace app::runtime_system
