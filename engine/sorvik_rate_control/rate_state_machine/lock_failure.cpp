/*
 * Turns a failed lock in one of the two named calls into a flushed line on stdout, or into nothing
 * when the caller chose silence.
 */
#include "sorvik_rate_control/rate_state_machine/lock_failure.h"

#include <iostream>

namespace sorvik_rate_control::rate_state_machine {

void reportLockFailure(LockFailures output, LockedCall call) {
  if (output == LockFailures::Silent) return;
  // Without a default label, compilers can warn when a new LockedCall has no message.
  switch (call) {
    case LockedCall::UpdateMeasurement:
      std::cout << "SorvikStateMachine::updateMeasurement() exception caught trying to obtain lock when updating "
                   "parameters!"
                << std::endl;
      return;
    case LockedCall::GetState:
      std::cout << "SorvikStateMachine::getState() exception caught trying to obtain lock when grabbing parameters!"
                << std::endl;
      return;
  }
}

}  // namespace sorvik_rate_control::rate_state_machine
