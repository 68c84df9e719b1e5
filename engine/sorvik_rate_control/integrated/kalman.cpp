/*
 * Feeds measurements to one rate state machine and translates its published state into a decision
 * for the rate control. The machine is already started when the constructor finishes, and changing
 * the interface type swaps in another started one. Each decision step also stores the machine's
 * throughput, so a caller reads that value after the step, together with the decision it belongs
 * to.
 */
#include "sorvik_rate_control/integrated/kalman.h"

#include <cstdlib>
#include <utility>

#include "sorvik_utils/log.h"

namespace sorvik_rate_control::kalman {
namespace {

constexpr std::string_view kTarget = "sorvik_rate_control::kalman";

// Takes the machine by value and moves it back out, so the member can be initialized with a
// machine that is already running.
sorvik_state_machine::SorvikStateMachine started(sorvik_state_machine::SorvikStateMachine machine) {
  machine.start();
  return machine;
}

}  // namespace

std::expected<ControlState, InvalidState> control_state_try_from(std::uint32_t value) {
  // One upper bound is enough because the states run from 0 to 3 without gaps; 4 is the first
  // value refused.
  if (value > static_cast<std::uint32_t>(ControlState::DecreaseDrift)) return std::unexpected(InvalidState{});
  return static_cast<ControlState>(value);
}

ControlDecision decision_for(ControlState state) {
  switch (state) {
    case ControlState::Increase: return ControlDecision::Increase;
    case ControlState::Decrease: return ControlDecision::Decrease;
    case ControlState::NoChange:
    case ControlState::DecreaseDrift: break;
  }
  return ControlDecision::NoChange;
}

KalmanFilter::KalmanFilter(InterfaceType interface_type, std::optional<double> initial_throughput,
                           const sorvik_state_machine::MachineFactory& machines)
    : interface_type_(interface_type),
      state_machine_(started(machines(interface_type.parameters(initial_throughput)))),
      initial_throughput_(initial_throughput.value_or(interface_type.default_initial_throughput())),
      machines_(machines) {}

void KalmanFilter::set_interface_type(InterfaceType interface_type) {
  if (state_machine_.is_running()) state_machine_.stop();
  // Built before any member changes: if the factory throws, the old interface type and the old,
  // now stopped, machine remain, and decisions are NoChange.
  sorvik_state_machine::SorvikStateMachine replacement = machines_(interface_type.parameters());
  interface_type_ = interface_type;
  replacement.start();
  // The old machine is stopped again should it run, then freed, as it goes.
  state_machine_ = std::move(replacement);
}

ControlDecision KalmanFilter::control_decision_for_state(double /*smoothed_rtt*/, double raw_rtt,
                                                         double /*smoothed_throughput*/, double raw_throughput) {
  ControlDecision decision = ControlDecision::NoChange;
  if (state_machine_.is_running()) {
    state_machine_.update_measurement(measurement_count_, raw_throughput, raw_rtt);
    const SorvikStateInfo info = state_machine_.state();
    const auto state = control_state_try_from(static_cast<std::uint32_t>(info.state));
    // A state outside the known range means the two sides disagree about the record, so the
    // process ends rather than steer by it. A zeroed record passes as NoChange with throughput 0.
    if (!state) {
      sorvik_utils::log::error(kTarget, "{}: {}", state.error().message(), static_cast<std::uint32_t>(info.state));
      std::abort();
    }
    // Stored for every valid state, including the two that report NoChange.
    state_machine_throughput_ = info.meteredThroughput;
    decision = decision_for(*state);
  }
  // Counts steps even while the machine is stopped, so sequence numbers may skip but a later
  // measurement never reuses one.
  ++measurement_count_;
  return decision;
}

}  // namespace sorvik_rate_control::kalman
