// Rate state machines without a decision thread, for simulating a link: the same machine and the
// same pass as on a thread, but each pass() runs one pass of every started machine it made, on the
// clock given here. The caller moves that clock on by the decision interval between passes, so
// minutes of link time take milliseconds. One thread drives the passes and the owners' calls.
#pragma once

#include <memory>

#include "sorvik_rate_control/integrated/sorvik_state_machine.h"
#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"

namespace sorvik_rate_control::sorvik_state_machine {

class SteppedMachines {
 public:
  explicit SteppedMachines(rate_state_machine::Clock clock);
  ~SteppedMachines();
  SteppedMachines(const SteppedMachines&) = delete;
  SteppedMachines& operator=(const SteppedMachines&) = delete;

  // Owners' machines that only pass() drives; they may outlive this object (they then stand still).
  MachineFactory factory();
  // One decision pass of every machine made here that is running; a start since the last pass
  // begins a fresh run, as a new decision thread would.
  void pass();

 private:
  struct Books;
  std::shared_ptr<Books> books_;
};

}  // namespace sorvik_rate_control::sorvik_state_machine
