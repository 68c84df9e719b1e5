/*
 * Hands out rate state machines whose start only raises a flag, and steps them from pass() on the
 * caller's thread. The factory and pass() share one set of books: the factory adds an entry for
 * each machine it makes, and pass() drops entries whose machine is gone, turns a raised flag into
 * a run and takes each run one pass further. A run lasts until it ends by itself or its machine is
 * stopped.
 */
#include "sorvik_rate_control/integrated/stepped.h"

#include <optional>
#include <utility>
#include <vector>

#include "sorvik_rate_control/ffi/handle.h"
#include "sorvik_rate_control/rate_state_machine/decision_run.h"

namespace sorvik_rate_control::sorvik_state_machine {

namespace rsm = rate_state_machine;

struct SteppedMachines::Books {
  struct Entry {
    std::weak_ptr<rsm::SorvikStateMachine> machine;
    // Raised by the machine's start in place of a new thread.
    std::shared_ptr<bool> started = std::make_shared<bool>(false);
    std::optional<rsm::DecisionRun> run;
  };
  rsm::Clock clock;
  std::vector<std::unique_ptr<Entry>> entries;
};

SteppedMachines::SteppedMachines(rsm::Clock clock) : books_(std::make_shared<Books>()) {
  books_->clock = std::move(clock);
}

SteppedMachines::~SteppedMachines() = default;

MachineFactory SteppedMachines::factory() {
  return [books = books_](const Parameters& p) {
    auto entry = std::make_unique<Books::Entry>();
    rsm::Options options;
    options.clock = books->clock;
    options.spawnLoop = [started = entry->started](std::function<void()>) {
      *started = true;
      return sorvik_utils::thread::JoinHandle<void>();
    };
    auto machine = std::make_shared<rsm::SorvikStateMachine>(p.decision_interval_ms, p.initial_throughput,
                                                             p.throughput_threshold, p.latency_threshold,
                                                             p.cold_start_ceiling, std::move(options));
    entry->machine = machine;
    books->entries.push_back(std::move(entry));
    return SorvikStateMachine(new QXRateStateMachineRef{std::move(machine)});
  };
}

void SteppedMachines::pass() {
  auto& entries = books_->entries;
  // Done before the loop, so that lock() below finds a machine in every entry left.
  std::erase_if(entries, [](const auto& e) { return e->machine.expired(); });
  for (auto& e : entries) {
    const auto machine = e->machine.lock();
    if (*e->started) {
      *e->started = false;
      // A stop and a new start between two passes leave the old run in place; dropping it keeps
      // the restarted machine from carrying on where that run was.
      e->run.reset();
      // A loop that finds the machine already stopped leaves at once, without a run.
      if (machine->isRunning()) e->run.emplace(*machine);
    }
    if (!e->run) continue;
    if (!e->run->pass() || !machine->isRunning()) e->run.reset();
  }
}

}  // namespace sorvik_rate_control::sorvik_state_machine
