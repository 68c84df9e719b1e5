// The exported QXRateStateMachine* functions: one heap record per handle holding the machine.
// Nothing thrown inside reaches the C caller; a null handle is ignored.
#include "sorvik/rate_state_machine.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>

#include "sorvik_rate_control/ffi/handle.h"
#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"
#include "sorvik_utils/log.h"

using sorvik_rate_control::rate_state_machine::SorvikStateMachine;

// The record is shared with C callers byte for byte.
static_assert(sizeof(sorvikControlState_t) == 4);
// Two 8-byte fields and a 4-byte state at offset 16 end at byte 20, and the alignment of 8 pads
// the record to 24. A field added, moved or resized stops the build here instead of shifting what
// a C caller reads.
static_assert(sizeof(SorvikStateInfo) == 24 && alignof(SorvikStateInfo) == 8);
static_assert(offsetof(SorvikStateInfo, sequence) == 0);
static_assert(offsetof(SorvikStateInfo, meteredThroughput) == 8);
static_assert(offsetof(SorvikStateInfo, state) == 16);

namespace {

constexpr std::string_view kTarget = "sorvik_rate_control::ffi";

// Logging can itself throw, for instance while formatting. Such a failure is swallowed, because
// leaving this noexcept function with an exception would end the process.
void logCaught(std::string_view function, const char* what) noexcept {
  try {
    sorvik_utils::log::error(kTarget, "{} caught a failure: {}", function, what);
  } catch (...) {
  }
}

// Runs the body at once on the calling thread. A body has no return value, so results leave
// through captured references, and after a failure those variables hold whatever they had been
// given by then.
template <typename Body>
void guarded(std::string_view function, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    logCaught(function, e.what());
  } catch (...) {
    logCaught(function, "unknown exception");
  }
}

}  // namespace

QXRateStateMachineRef* QXRateStateMachineCreate(double decisionIntervalMs, double initialThroughput,
                                                double throughputThreshold, double latencyThreshold,
                                                double coldStartCeiling) {
  // Stays null when either allocation or the machine's constructor throws, which is how the caller
  // learns of the failure.
  QXRateStateMachineRef* handle = nullptr;
  guarded("QXRateStateMachineCreate", [&] {
    auto machine = std::make_shared<SorvikStateMachine>(decisionIntervalMs, initialThroughput, throughputThreshold,
                                                        latencyThreshold, coldStartCeiling);
    handle = new QXRateStateMachineRef{std::move(machine)};
  });
  return handle;
}

void QXRateStateMachineFree(QXRateStateMachineRef* machine) {
  // Deleting null does nothing, so no check is needed. The record gives up its share of the
  // machine, which lives on only while another shared_ptr holds it.
  guarded("QXRateStateMachineFree", [&] { delete machine; });
}

void QXRateStateMachineStart(QXRateStateMachineRef* machine) {
  if (machine == nullptr) return;
  guarded("QXRateStateMachineStart", [&] { machine->machine->start(); });
}

void QXRateStateMachineStop(QXRateStateMachineRef* machine) {
  if (machine == nullptr) return;
  guarded("QXRateStateMachineStop", [&] { machine->machine->stop(); });
}

bool QXRateStateMachineIsRunning(QXRateStateMachineRef* machine) {
  // A null handle counts as not running.
  return machine != nullptr && machine->machine->isRunning();
}

void QXRateStateMachineUpdateMeasurement(QXRateStateMachineRef* machine, uint64_t sequence, double throughput,
                                         double latency) {
  if (machine == nullptr) return;
  guarded("QXRateStateMachineUpdateMeasurement",
          [&] { machine->machine->updateMeasurement(sequence, throughput, latency); });
}

void QXRateStateMachineGetState(QXRateStateMachineRef* machine, SorvikStateInfo* stateInfo) {
  // On a null handle the caller's record stays untouched, so a caller that needs defined values
  // fills it beforehand.
  if (machine == nullptr || stateInfo == nullptr) return;
  guarded("QXRateStateMachineGetState", [&] { machine->machine->getState(stateInfo); });
}
