/*
 * Creates the channels and flag of one session, and gives up the registered builder lists a single
 * time.
 */
#include "sorvik_services/shared/service.h"

#include <stdexcept>

namespace sorvik_services_shared {

std::pair<SessionReadyState, sorvik_utils::channel::Receiver<ServerServiceEvent>> SessionReadyState::make(
    NetworkQualityLock network_quality) {
  auto [events_tx, events_rx] = sorvik_utils::channel::bounded<ServerServiceEvent>(kServerServiceEventCapacity);
  auto [input_tx, input_rx] = sorvik_utils::channel::bounded<event::Event>(kInputEventCapacity);
  return {SessionReadyState{std::move(events_tx), std::move(input_tx), std::move(input_rx),
                            std::make_shared<std::atomic<bool>>(false), std::move(network_quality)},
          std::move(events_rx)};
}

ServiceLists ServiceBuilders::take() {
  if (taken_) throw std::logic_error("ServiceBuilders can only be taken once");
  // Set before the lists leave. Builders added through lists() afterwards land in the fresh empty
  // lists and cannot be taken, because the next call throws.
  taken_ = true;
  return std::exchange(lists_, ServiceLists{});
}

}  // namespace sorvik_services_shared
