// What a copy of the rate state machine does when its lock cannot be taken: the framework's copy
// prints one line to stdout, the application's drops the call silently.
#pragma once

namespace sorvik_rate_control::rate_state_machine {

enum class LockFailures { Print, Silent };

enum class LockedCall { UpdateMeasurement, GetState };

void reportLockFailure(LockFailures output, LockedCall call);

}  // namespace sorvik_rate_control::rate_state_machine
