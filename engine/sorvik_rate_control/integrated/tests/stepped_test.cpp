// Machines driven pass by pass: a start begins a fresh run as a new thread would, a stopped machine
// stands still, and a machine its owner freed is forgotten.
#include <gtest/gtest.h>

#include "support.h"

namespace sorvik_rate_control::sorvik_state_machine {
namespace {

constexpr Parameters kWifi{5, 1'024'000, 15'360, 0.0035, 12'500'000};
constexpr double kSaturated = 1e9;

TEST(SteppedMachines, AStartBeginsAFreshRunAndAStoppedMachineStandsStill) {
  integrated::Instant now{};
  SteppedMachines machines([&] { return now; });
  SorvikStateMachine m = machines.factory()(kWifi);
  m.start();
  m.update_measurement(30, kSaturated, 0.004);
  machines.pass();
  const double first = m.state().meteredThroughput;
  EXPECT_NEAR(first, 1'250'000, 12'500 + 1) << "the first cold-start step, 10 % of the ceiling, moved by one delta";

  m.stop();
  m.update_measurement(60, kSaturated, 0.004);  // dropped: not running
  machines.pass();
  EXPECT_EQ(m.state().sequence, 0u) << "a stopped machine publishes nothing";

  m.start();
  m.update_measurement(60, kSaturated, 0.004);
  machines.pass();
  const SorvikStateInfo after = m.state();
  EXPECT_EQ(after.sequence, 60u);
  // A run carried over would have taken the second step, to 20 %.
  EXPECT_NEAR(after.meteredThroughput, 1'250'000, 12'500 + 1) << "a fresh run begins with the first step again";
}

TEST(SteppedMachines, AFreedMachineIsForgottenAndOthersGoOn) {
  integrated::Instant now{};
  SteppedMachines machines([&] { return now; });
  std::optional<SorvikStateMachine> freed = machines.factory()(kWifi);
  SorvikStateMachine kept = machines.factory()(kWifi);
  freed->start();
  kept.start();
  freed.reset();
  kept.update_measurement(1, 1e6, 0.004);
  machines.pass();
  EXPECT_EQ(kept.state().sequence, 1u);
}

TEST(SteppedMachines, MachinesOutliveTheirMaker) {
  std::optional<SorvikStateMachine> m;
  {
    integrated::Instant now{};
    SteppedMachines machines([&] { return now; });
    m = machines.factory()(kWifi);
  }
  m->start();
  m->update_measurement(1, 1e6, 0.004);
  EXPECT_TRUE(m->is_running());
  EXPECT_EQ(m->state().sequence, 0u) << "nothing drives it any more";
  m->stop();
}

}  // namespace
}  // namespace sorvik_rate_control::sorvik_state_machine
