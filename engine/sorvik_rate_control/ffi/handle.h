// The record behind a QXRateStateMachineRef, for the package's own code that hands out handles
// around machines it builds itself (machines without a thread, driven pass by pass).
#pragma once

#include <memory>

#include "sorvik/rate_state_machine.h"
#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"

struct QXRateStateMachineRef {
  std::shared_ptr<sorvik_rate_control::rate_state_machine::SorvikStateMachine> machine;
};
