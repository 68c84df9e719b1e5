// The engine-side owner of one rate state machine: it hands the machine each link measurement with
// the next sequence number and turns the state the machine publishes into a decision. Belongs to
// one thread (the network meter's); the machine decides on its own thread, or pass by pass.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "sorvik_rate_control/integrated/interface_type.h"
#include "sorvik_rate_control/integrated/sorvik_state_machine.h"
#include "sorvik_rate_control/link_guard/link_guard.h"

namespace sorvik_rate_control::kalman {

using integrated::InterfaceType;

// The machine's control state as the engine reads it.
enum class ControlState : std::uint32_t { NoChange = 0, Increase = 1, Decrease = 2, DecreaseDrift = 3 };

struct InvalidState {
  std::string_view message() const { return "Invalid state"; }
};
std::expected<ControlState, InvalidState> control_state_try_from(std::uint32_t value);

// What a decision step tells the caller to do with the metered throughput.
using link_guard::ControlDecision;
// A drift decrease is reported as no change: the engine keeps its value until the next Increase
// or Decrease takes over the machine's.
ControlDecision decision_for(ControlState state);

class KalmanFilter {
 public:
  // Creates the machine for the interface (with the given initial throughput, else the
  // interface's default) and starts it.
  KalmanFilter(InterfaceType interface_type, std::optional<double> initial_throughput,
               const sorvik_state_machine::MachineFactory& machines = sorvik_state_machine::threaded_machines());

  // Replaces the machine by a started one for the new class, with that class's default initial
  // throughput; the measurement count and the last machine throughput carry over.
  void set_interface_type(InterfaceType interface_type);

  // Hands the raw values to a running machine under the next sequence number and maps the state
  // it publishes right after (normally its answer to the previous measurement). The smoothed values
  // are accepted but not used. NoChange when the machine is not running.
  ControlDecision control_decision_for_state(double smoothed_rtt, double raw_rtt, double smoothed_throughput,
                                             double raw_throughput);

  const InterfaceType& interface_type() const { return interface_type_; }
  const sorvik_state_machine::SorvikStateMachine& state_machine() const { return state_machine_; }
  std::uint64_t measurement_count() const { return measurement_count_; }
  double state_machine_throughput() const { return state_machine_throughput_; }
  double initial_throughput() const { return initial_throughput_; }

 private:
  InterfaceType interface_type_;
  sorvik_state_machine::SorvikStateMachine state_machine_;
  std::uint64_t measurement_count_ = 0;
  double state_machine_throughput_ = 0;
  double initial_throughput_;
  sorvik_state_machine::MachineFactory machines_;
};

}  // namespace sorvik_rate_control::kalman
