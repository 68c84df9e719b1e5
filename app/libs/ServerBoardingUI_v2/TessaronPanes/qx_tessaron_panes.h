// app/libs/ServerBoardingUI_v2/TessaronPanes: the first panes a new user meets, one folder each:
// the posting and capture permissions (AccessibilityPermissions/, ScreenPermissions/), discovery
// with its signal ring (Discovery/), quote, set-up and get-app (Quote/, Setup/, GetApp/) and the two
// welcome panes (Welcome/, DrennorWelcome/). All build on the pane base of UI/; main thread only.
//
// This header: what these panes share: their environment (the base's, the fast-animation switch,
// the one way a timed animation group is started, bringing the application forward) and the pair
// of a duration and its fast variant.
#pragma once

#include <functional>
#include <memory>

#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_view_controller.h"

namespace app::server_boarding::tessaron_panes {

// One animation group: after `delay` seconds `animations` run in a transaction of `duration`, then
// `completion` (may be null).
using QXAnimateViews = std::function<void(double duration, double delay, std::function<void()> animations,
                                          std::function<void()> completion)>;

struct QXPaneEnvironment {
  QXBoardingEnvironment boarding;
  // Whether the user default "QXFastAnimations" holds any value; none reads the standard defaults.
  std::function<bool()> fastAnimations;
  // None: interface_helpers::animateViewsWithDuration on the boarding main queue.
  QXAnimateViews animateViews;
  // Brings the application's windows to the front; none raises every visible top-level window.
  std::function<void()> activateApplication;

  // This environment with every empty field filled from the program.
  QXPaneEnvironment resolved() const;
};

// A duration or delay in seconds and its fast variant.
struct QXPaneTime {
  double normal;
  double fast;
  double pick(bool fastAnimations) const { return fastAnimations ? fast : normal; }
};

// "QXFastAnimations" in the standard user defaults.
bool QXFastAnimationsEnabled();

}  // namespace app::server_boarding::tessaron_panes
