// The facts a flow's panes share, and the interface states ("DogLogo": a view's frame and alpha)
// one pane leaves for the next so an element seems to move across a pane change.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/Foundation/geometry.h"

namespace app::server_boarding {

struct QXBoardingFlowContextUIItemState {
  std::string key;
  // In the pane's view coordinates.
  framework::foundation::CGRect frame;
  double alpha = 0;

  static std::shared_ptr<QXBoardingFlowContextUIItemState> stateWithKey(std::string key,
                                                                        framework::foundation::CGRect frame,
                                                                        double alpha);
};

class QXBoardingFlowContext {
 public:
  using ItemState = std::shared_ptr<QXBoardingFlowContextUIItemState>;

  static std::shared_ptr<QXBoardingFlowContext> contextWithHasConnectedBefore(bool hasConnectedBefore,
                                                                              bool hasConnectedVexaBefore);

  bool hasConnectedBefore = false;
  bool hasConnectedVexaBefore = false;
  bool isVexaPlugged = false;
  std::map<std::string, ItemState> states;

  // Replaces an earlier state of the same key.
  void storeUIState(const ItemState& state);
  ItemState stateForKey(const std::string& key) const;
};

}  // namespace app::server_boarding
