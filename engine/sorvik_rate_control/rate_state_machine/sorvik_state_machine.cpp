/*
 * Runs the life cycle of the decision thread and passes data between it and the owner. A new
 * measurement is stored under the mutex and wakes the loop; snapshot and publish let a pass read
 * it and replace the result under that same mutex. Two atomic flags, running_ and stopRequested_,
 * gate the owner's calls and end the loop.
 */
#include "sorvik_rate_control/rate_state_machine/sorvik_state_machine.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "sorvik_rate_control/rate_state_machine/decision_run.h"
#include "sorvik_utils/log.h"

namespace sorvik_rate_control::rate_state_machine {
namespace {

constexpr std::string_view kTarget = "sorvik_rate_control::rate_state_machine";
constexpr std::string_view kThreadName = "SorvikStateMachine";

}  // namespace

SorvikStateMachine::SorvikStateMachine() : SorvikStateMachine(1, 512'000, 10'240, 0.005, 0) {}

SorvikStateMachine::SorvikStateMachine(double decisionIntervalMs, double initialThroughput, double throughputThreshold,
                                       double latencyThreshold, double coldStartCeiling, Options options)
    : decisionIntervalMs_(decisionIntervalMs),
      coldStartCeiling_(coldStartCeiling),
      stateInfo_{0, initialThroughput, NoChange},
      meteredThroughput_(initialThroughput),
      throughputThreshold_(throughputThreshold),
      latencyThreshold_(latencyThreshold),
      kalmanFilter_(initialThroughput, decisionIntervalMs / 1000),
      options_(std::move(options)) {
  // Gives the two latency entries ten times the noise of the throughput entries, so the filter
  // follows latency less closely.
  kalmanFilter_.updateMeasurementNoise(0.01, 0.01, 0.1, 0.1);
  // Calling an empty std::function throws, so a caller's empty clock is replaced by the default
  // one.
  if (!options_.clock) options_.clock = Options{}.clock;
  if (!options_.spawnLoop) {
    options_.spawnLoop = [](std::function<void()> loop) {
      return sorvik_utils::thread::spawn_named(kThreadName, std::move(loop));
    };
  }
}

// The loop uses the mutex, the condition variable and the filter, so it must end before the
// members are destroyed.
SorvikStateMachine::~SorvikStateMachine() { stop(); }

void SorvikStateMachine::start() {
  if (running_) return;
  const bool wasStopRequested = stopRequested_;
  // Set before the thread exists, because mainLoop returns at once when it finds running_ false.
  running_ = true;
  stopRequested_ = false;
  try {
    thread_ = options_.spawnLoop([this] { mainLoop(); });
  } catch (const std::exception& e) {
    running_ = false;
    stopRequested_ = wasStopRequested;
    sorvik_utils::log::error(kTarget, "Could not create the decision thread: {}", e.what());
  }
}

void SorvikStateMachine::stop() {
  if (running_) {
    running_ = false;
    stopRequested_ = true;
  }
  {
    // Under the mutex, so a loop about to wait for a measurement sees the stop or gets the wake.
    const std::lock_guard lock(mutex_);
  }
  fed_.notify_all();
  // Not joinable when no thread was started or it was already joined, so stop can be called
  // repeatedly.
  if (!thread_.joinable()) return;
  try {
    // A failure inside the thread comes back as a value; a failure of the join itself is thrown
    // and caught below.
    if (auto ended = thread_.join(); !ended) {
      sorvik_utils::log::error(kTarget, "The decision thread failed: {}",
                               ended.error().message.value_or("no message"));
    }
  } catch (const std::system_error& e) {
    sorvik_utils::log::error(kTarget, "Could not join the decision thread: {}", e.what());
  }
}

void SorvikStateMachine::updateMeasurement(std::uint64_t sequence, double throughput, double latency) {
  if (!running_ || stopRequested_) return;
  try {
    {
      std::lock_guard lock(mutex_);
      sequence_ = sequence;
      measuredThroughput_ = throughput;
      measuredLatency_ = latency;
    }
    // Notified after the lock is released, so the woken loop does not run straight into a held
    // mutex.
    fed_.notify_one();
  } catch (const std::system_error&) {
    reportLockFailure(options_.lockFailures, LockedCall::UpdateMeasurement);
  }
}

void SorvikStateMachine::getState(SorvikStateInfo* stateInfo) {
  if (!running_ || stopRequested_) return;
  try {
    std::lock_guard lock(mutex_);
    *stateInfo = stateInfo_;
  } catch (const std::system_error&) {
    reportLockFailure(options_.lockFailures, LockedCall::GetState);
  }
}

// Unlike getState, this also answers while stopped, and a lock failure reaches the caller.
void SorvikStateMachine::getCurrentParams(std::uint64_t& sequence, double& measuredThroughput, double& measuredLatency,
                                          double& meteredThroughput) {
  std::lock_guard lock(mutex_);
  sequence = sequence_;
  measuredThroughput = measuredThroughput_;
  measuredLatency = measuredLatency_;
  meteredThroughput = meteredThroughput_;
}

void SorvikStateMachine::mainLoop() {
  if (!running_) return;
  // Created per start, so a restarted machine begins with fresh working state.
  DecisionRun run(*this);
  while (const auto rest = run.pass()) {
    if (rest->count() > 0) std::this_thread::sleep_for(*rest);
    // A stop does not cut the sleep short; it is noticed here, so joining can take the rest of an
    // interval.
    if (!running_) return;
    // The passes keep their period while measurements come; between them the thread waits.
    awaitMeasurementAfter(run.lastProcessedSequence());
  }
}

void SorvikStateMachine::awaitMeasurementAfter(std::uint64_t processed) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakes and measurements that came during the pass. Any different
  // sequence number counts as new, even a smaller one; 0 before the first decision does not.
  fed_.wait(lock, [&] { return stopRequested_ || !running_ || sequence_ != processed; });
}

SorvikStateMachine::Snapshot SorvikStateMachine::snapshot() {
  std::lock_guard lock(mutex_);
  return Snapshot{sequence_, measuredThroughput_, measuredLatency_, meteredThroughput_};
}

// One lock covers all three writes, so a reader cannot see a throughput paired with another
// decision's state.
void SorvikStateMachine::publish(std::uint64_t sequence, double meteredThroughput, sorvikControlState_t state) {
  std::lock_guard lock(mutex_);
  meteredThroughput_ = meteredThroughput;
  sequence_ = sequence;
  stateInfo_ = SorvikStateInfo{sequence, meteredThroughput, state};
}

}  // namespace sorvik_rate_control::rate_state_machine
