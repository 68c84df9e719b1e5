/* Compiled as C: a C caller drives the seven QXRateStateMachine functions of libSorvik through a
 * start, measurements, state reads, a stop and a restart, and hands them null handles. */
#define _POSIX_C_SOURCE 200809L
/* First, so that the header is seen to stand on its own. */
#include "sorvik/rate_state_machine.h"

#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <time.h>

#include "c_check.h"

static double seconds_now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Hands the measurement over until the machine has decided on it (a pass that publishes writes
 * back the sequence it processed, so one given during that pass is given again); bounded. */
static SorvikStateInfo decided(QXRateStateMachineRef* m, uint64_t sequence, double throughput, double latency) {
  SorvikStateInfo info = {0, 0, NoChange};
  const double give_up = seconds_now() + 20;
  while (seconds_now() < give_up) {
    QXRateStateMachineUpdateMeasurement(m, sequence, throughput, latency);
    QXRateStateMachineGetState(m, &info);
    if (info.sequence == sequence) return info;
    sched_yield();
  }
  fprintf(stderr, "measurement %llu was never decided on\n", (unsigned long long)sequence);
  ++failures;
  return info;
}

static int untouched(const SorvikStateInfo* info) {
  return info->sequence == 77 && info->meteredThroughput == 7 && info->state == DecreaseDrift;
}

int main(void) {
  const SorvikStateInfo sentinel = {77, 7, DecreaseDrift};
  SorvikStateInfo info = sentinel;

  CHECK(sizeof(sorvikControlState_t) == 4);
  CHECK(sizeof(SorvikStateInfo) == 24);
  CHECK(offsetof(SorvikStateInfo, meteredThroughput) == 8);
  CHECK(offsetof(SorvikStateInfo, state) == 16);
  CHECK(NoChange == 0 && Increase == 1 && Decrease == 2 && DecreaseDrift == 3);

  /* Null handles are ignored. */
  QXRateStateMachineFree(NULL);
  QXRateStateMachineStart(NULL);
  QXRateStateMachineStop(NULL);
  CHECK(!QXRateStateMachineIsRunning(NULL));
  QXRateStateMachineUpdateMeasurement(NULL, 1, 1e6, 0.002);
  QXRateStateMachineGetState(NULL, &info);
  CHECK(untouched(&info));

  /* The Wi-Fi parameters, with a 1 ms interval to keep the test short. */
  QXRateStateMachineRef* m = QXRateStateMachineCreate(1, 1024000, 15360, 0.0035, 12500000);
  CHECK(m != NULL);
  if (m == NULL) return 1;
  CHECK(!QXRateStateMachineIsRunning(m));
  QXRateStateMachineUpdateMeasurement(m, 1, 1e6, 0.002);
  QXRateStateMachineGetState(m, &info);
  CHECK(untouched(&info));
  QXRateStateMachineStop(m);

  QXRateStateMachineStart(m);
  CHECK(QXRateStateMachineIsRunning(m));
  QXRateStateMachineGetState(m, &info);
  CHECK(info.sequence == 0 && info.meteredThroughput == 1024000 && info.state == NoChange);
  QXRateStateMachineGetState(m, NULL);

  info = decided(m, 1, 1024000, 0.002);
  CHECK(info.meteredThroughput == 1032192 && info.state == Increase);

  QXRateStateMachineStop(m);
  CHECK(!QXRateStateMachineIsRunning(m));
  info = sentinel;
  QXRateStateMachineGetState(m, &info);
  CHECK(untouched(&info));

  /* A restart carries the metered throughput over. */
  QXRateStateMachineStart(m);
  QXRateStateMachineStart(m);
  CHECK(QXRateStateMachineIsRunning(m));
  info = decided(m, 2, 1024000, 0.002);
  CHECK(info.meteredThroughput >= 102400 && info.meteredThroughput <= 1032192 + 8192);
  CHECK(info.state >= NoChange && info.state <= DecreaseDrift);

  /* Freed while running: the thread is stopped and joined first. */
  QXRateStateMachineFree(m);

  if (failures == 0) printf("rate state machine C checks passed\n");
  return failures == 0 ? 0 : 1;
}
