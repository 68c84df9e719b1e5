// A scripted rate-control state machine, a settable clock and a log that keeps its lines.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/libs/Codec/RateControl/qx_rate_control_types.h"

namespace app::codec::rate_control::testing {

// Shared by a test and the machines made from it: the test sets the answers and reads what was
// recorded, under `lock` while another thread may be using a machine.
struct MachineScript {
  struct Created {
    double periodMs, initialThroughput, throughputChange, rttChange, coldStart;
  };
  struct Measurement {
    std::uint64_t sequence;
    double throughput, rtt;
  };
  std::mutex lock;
  std::vector<Created> created;
  std::vector<Measurement> measurements;
  std::deque<SorvikStateInfo> states;  // handed out one per getState; the last one repeats
  bool running = true;
  // Machines now in existence: raised by the constructor, lowered by the destructor.
  int alive = 0;
};

class ScriptedMachine final : public QXRateStateMachine {
 public:
  explicit ScriptedMachine(std::shared_ptr<MachineScript> script) : script_(std::move(script)) {
    const std::lock_guard guard(script_->lock);
    ++script_->alive;
  }
  ~ScriptedMachine() override {
    const std::lock_guard guard(script_->lock);
    --script_->alive;
  }
  // A copy would lower `alive` when destroyed without ever having raised it.
  ScriptedMachine(const ScriptedMachine&) = delete;
  ScriptedMachine& operator=(const ScriptedMachine&) = delete;
  bool isRunning() override {
    const std::lock_guard guard(script_->lock);
    return script_->running;
  }
  void updateMeasurement(std::uint64_t sequence, double throughput, double rtt) override {
    const std::lock_guard guard(script_->lock);
    script_->measurements.push_back({sequence, throughput, rtt});
  }
  void getState(SorvikStateInfo& state) override {
    const std::lock_guard guard(script_->lock);
    // With nothing scripted the caller's state stays as it was passed in. With A and B scripted,
    // successive calls give A, B, B and so on, as the last is never removed.
    if (script_->states.empty()) return;
    state = script_->states.front();
    if (script_->states.size() > 1) script_->states.pop_front();
  }

 private:
  std::shared_ptr<MachineScript> script_;
};

inline QXRateStateMachineFactory scriptedFactory(std::shared_ptr<MachineScript> script) {
  return [script](double period, double initial, double throughputChange, double rttChange, double coldStart) {
    {
      // Released before the machine is made, because its constructor takes the same non-recursive
      // mutex and would otherwise deadlock.
      const std::lock_guard guard(script->lock);
      script->created.push_back({period, initial, throughputChange, rttChange, coldStart});
    }
    return std::make_unique<ScriptedMachine>(script);
  };
}

struct LogLines {
  std::mutex lock;
  std::vector<std::string> lines;
  QXLogSink sink() {
    // The sink keeps a pointer to this object, which must therefore outlive whatever logs through
    // it.
    return [this](QXLogLevel, std::string_view, int, const std::string& message) {
      const std::lock_guard guard(lock);
      lines.push_back(message);
    };
  }
  std::size_t count(const std::string& text) {
    const std::lock_guard guard(lock);
    std::size_t n = 0;
    // Whole lines are compared, so one with anything before or after the text doesn't count.
    for (const auto& line : lines) n += line == text ? 1 : 0;
    return n;
  }
};

}  // namespace app::codec::rate_control::testing
