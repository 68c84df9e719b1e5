/*
 * Answers questions about the service state from whichever variant it holds and swaps that variant
 * out for Idle; nothing here locks, so callers hold the state lock where the state is shared.
 */
#include "sorvik_services_server/video/service_state.h"

#include <stdexcept>
#include <utility>

namespace sorvik_services_server::video {

bool HandshakingStateAwaitingStart::timed_out() const {
  return awaiting_init.clock->now() - timestamp > kHandshakeResendAfter;
}

std::string ServiceState::debug() const {
  // The names stand in the order of Variant's alternatives; reordering those without this table
  // would mislabel the states.
  static constexpr const char* kNames[] = {"ServiceState::Idle", "ServiceState::HandshakingInit",
                                           "ServiceState::HandshakingStart", "ServiceState::Started"};
  return kNames[value.index()];
}

bool ServiceState::terminated() const {
  const auto* started = std::get_if<StartedState>(&value);
  return started && started->termination && started->termination->load();
}

const CoordinatorSender& ServiceState::coordinator() const {
  return std::visit(
      [](const auto& v) -> const CoordinatorSender& {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, HandshakingStateAwaitingStart>) {
          return v.awaiting_init.coordinator;
        } else {
          return v.coordinator;
        }
      },
      value);
}

void fail_state_lock(const PoisonError& error) {
  throw std::runtime_error("Failed to grab the state of the EncoderService!: " + error.debug());
}

std::string unwrap_failure(const PoisonError& error) {
  return "called `Result::unwrap()` on an `Err` value: " + error.debug();
}

ServiceState ServiceState::take() {
  // Built before the swap, while coordinator() can still read the sender from the current variant.
  // A handler that returns without putting a state back leaves Idle.
  ServiceState idle(Idle{coordinator()});
  std::swap(*this, idle);
  return idle;
}

}  // namespace sorvik_services_server::video
