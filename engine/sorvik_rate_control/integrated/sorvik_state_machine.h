// The engine-side owner of one rate state machine, reached only through the exported
// QXRateStateMachine* functions. Releasing the owner stops a running machine (joining its decision
// thread) and frees the handle. Move-only; called from its owner's thread alone.
#pragma once

#include <cstdint>
#include <functional>

#include "sorvik/rate_state_machine.h"

namespace sorvik_rate_control::sorvik_state_machine {

// The five constructor arguments of a machine, in order.
struct Parameters {
  double decision_interval_ms;
  double initial_throughput;
  double throughput_threshold;
  double latency_threshold;
  double cold_start_ceiling;
  bool operator==(const Parameters&) const = default;
};

class SorvikStateMachine {
 public:
  // A new machine, not started (QXRateStateMachineCreate); std::bad_alloc when none is made.
  explicit SorvikStateMachine(const Parameters& parameters);
  // Takes over a handle (not null).
  explicit SorvikStateMachine(QXRateStateMachineRef* handle);
  SorvikStateMachine(SorvikStateMachine&& other) noexcept;
  SorvikStateMachine& operator=(SorvikStateMachine&& other) noexcept;
  SorvikStateMachine(const SorvikStateMachine&) = delete;
  SorvikStateMachine& operator=(const SorvikStateMachine&) = delete;
  ~SorvikStateMachine();

  void start();
  void stop();
  bool is_running() const;
  void update_measurement(std::uint64_t sequence, double throughput, double latency);
  // The published result read into a zeroed record (left zeroed while the machine is not running).
  SorvikStateInfo state() const;

  QXRateStateMachineRef* handle() const { return handle_; }

 private:
  void release() noexcept;

  QXRateStateMachineRef* handle_;
};

// Makes the machine of an owner: by default a threaded one through QXRateStateMachineCreate.
using MachineFactory = std::function<SorvikStateMachine(const Parameters&)>;
MachineFactory threaded_machines();

}  // namespace sorvik_rate_control::sorvik_state_machine
