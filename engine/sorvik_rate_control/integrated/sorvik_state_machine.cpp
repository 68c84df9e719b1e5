/*
 * Wraps a machine handle in a move-only owner that forwards its calls to the exported C functions.
 * Ownership moves by swapping the handle for null, so one owner at a time frees it. A moved-from
 * owner can still be called: the exported functions ignore null, so it does nothing and reports
 * not running.
 */
#include "sorvik_rate_control/integrated/sorvik_state_machine.h"

#include <new>
#include <utility>

namespace sorvik_rate_control::sorvik_state_machine {

SorvikStateMachine::SorvikStateMachine(const Parameters& p)
    : handle_(QXRateStateMachineCreate(p.decision_interval_ms, p.initial_throughput, p.throughput_threshold,
                                       p.latency_threshold, p.cold_start_ceiling)) {
  // Create returns null for a failure of any kind, so bad_alloc here can also stand for an
  // exception from the machine's constructor.
  if (handle_ == nullptr) throw std::bad_alloc();
}

SorvikStateMachine::SorvikStateMachine(QXRateStateMachineRef* handle) : handle_(handle) {}

SorvikStateMachine::SorvikStateMachine(SorvikStateMachine&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SorvikStateMachine& SorvikStateMachine::operator=(SorvikStateMachine&& other) noexcept {
  // Without this check a self-move would free the machine and leave the owner empty.
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SorvikStateMachine::~SorvikStateMachine() { release(); }

void SorvikStateMachine::release() noexcept {
  if (handle_ == nullptr) return;
  // The machine is stopped while the handle is still valid, then freed. Clearing the handle in the
  // same step makes a second release harmless.
  if (QXRateStateMachineIsRunning(handle_)) QXRateStateMachineStop(handle_);
  QXRateStateMachineFree(std::exchange(handle_, nullptr));
}

void SorvikStateMachine::start() { QXRateStateMachineStart(handle_); }

void SorvikStateMachine::stop() { QXRateStateMachineStop(handle_); }

bool SorvikStateMachine::is_running() const { return QXRateStateMachineIsRunning(handle_); }

void SorvikStateMachine::update_measurement(std::uint64_t sequence, double throughput, double latency) {
  QXRateStateMachineUpdateMeasurement(handle_, sequence, throughput, latency);
}

SorvikStateInfo SorvikStateMachine::state() const {
  SorvikStateInfo info{};
  QXRateStateMachineGetState(handle_, &info);
  return info;
}

MachineFactory threaded_machines() {
  return [](const Parameters& p) { return SorvikStateMachine(p); };
}

}  // namespace sorvik_rate_control::sorvik_state_machine
