/*
 * Builds the context and its item states, and keeps those states in a map by key.
 */
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow_context.h"

namespace app::server_boarding {

std::shared_ptr<QXBoardingFlowContextUIItemState> QXBoardingFlowContextUIItemState::stateWithKey(
    std::string key, framework::foundation::CGRect frame, double alpha) {
  // The struct has no constructor for these three values, so a braced one is built and moved in.
  return std::make_shared<QXBoardingFlowContextUIItemState>(
      QXBoardingFlowContextUIItemState{std::move(key), frame, alpha});
}

std::shared_ptr<QXBoardingFlowContext> QXBoardingFlowContext::contextWithHasConnectedBefore(
    bool hasConnectedBefore, bool hasConnectedVexaBefore) {
  auto context = std::make_shared<QXBoardingFlowContext>();
  context->hasConnectedBefore = hasConnectedBefore;
  context->hasConnectedVexaBefore = hasConnectedVexaBefore;
  return context;
}

void QXBoardingFlowContext::storeUIState(const ItemState& state) {
  // A null state is ignored. The pointer is shared, so later changes to the frame or alpha show
  // through the map.
  if (state) states[state->key] = state;
}

QXBoardingFlowContext::ItemState QXBoardingFlowContext::stateForKey(const std::string& key) const {
  // Uses find(), so asking for an unknown key returns null and adds no entry.
  const auto found = states.find(key);
  return found == states.end() ? nullptr : found->second;
}

}  // namespace app::server_boarding
