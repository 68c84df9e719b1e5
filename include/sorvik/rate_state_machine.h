/* Rate control's state machine for C callers: it takes link measurements and, once per decision
 * interval on a thread of its own, moves a metered throughput (the byte budget) up or down and
 * publishes it with the decision taken.
 *
 * Units: throughputs in bytes per second, latencies (round-trip times) in seconds, the decision
 * interval in milliseconds.
 *
 * Ownership: QXRateStateMachineCreate hands out a handle that belongs to the caller; release it
 * with QXRateStateMachineFree, which stops the machine and joins its thread first.
 *
 * Threads: call the functions of one handle from one thread (Create, Start, any number of
 * UpdateMeasurement and GetState, then Stop if wanted, and Free). The decision thread runs between
 * Start and Stop and never calls back.
 *
 * A null handle is ignored by every function: IsRunning answers false and GetState leaves the
 * record untouched. No function reports an error; a Start that cannot create the thread logs it
 * and leaves the machine stopped. */
#ifndef SORVIK_RATE_STATE_MACHINE_H
#define SORVIK_RATE_STATE_MACHINE_H

#include <stdbool.h>
#include <stdint.h>

#include "sorvik/export.h"

SORVIK_BEGIN_DECLS

/* The decision of one pass (32-bit). */
typedef enum sorvikControlState_t {
  NoChange = 0,     /* metered throughput kept */
  Increase = 1,     /* raised by 8192 bytes per second */
  Decrease = 2,     /* lowered by 1 % */
  DecreaseDrift = 3 /* lowered by 1 %, 2 % or 10 % because the latency drifts */
} sorvikControlState_t;

/* The published result: the measurement the last decision was made on, the metered throughput
 * after it and the decision. */
typedef struct SorvikStateInfo {
  uint64_t sequence;
  double meteredThroughput;
  sorvikControlState_t state;
} SorvikStateInfo;

/* The opaque handle of one machine. */
typedef struct QXRateStateMachineRef QXRateStateMachineRef;

/* A new machine, not started; NULL when it cannot be allocated. A coldStartCeiling of 0 disables
 * the cold start. */
SORVIK_EXPORT QXRateStateMachineRef* QXRateStateMachineCreate(double decisionIntervalMs, double initialThroughput,
                                                              double throughputThreshold, double latencyThreshold,
                                                              double coldStartCeiling);
/* Stops the machine, joins its thread and releases the handle. */
SORVIK_EXPORT void QXRateStateMachineFree(QXRateStateMachineRef* machine);
/* Starts the decision thread unless it runs; a restarted machine keeps its metered throughput. */
SORVIK_EXPORT void QXRateStateMachineStart(QXRateStateMachineRef* machine);
/* Asks the decision thread to end and joins it (within about one decision interval). */
SORVIK_EXPORT void QXRateStateMachineStop(QXRateStateMachineRef* machine);
SORVIK_EXPORT bool QXRateStateMachineIsRunning(QXRateStateMachineRef* machine);
/* Replaces the latest measurement; ignored while the machine is not running. A measurement with
 * sequence 0, or one replaced before the next pass, is never decided on. */
SORVIK_EXPORT void QXRateStateMachineUpdateMeasurement(QXRateStateMachineRef* machine, uint64_t sequence,
                                                       double throughput, double latency);
/* Copies the published result into *stateInfo; while the machine is not running, or with a null
 * record, nothing is written. */
SORVIK_EXPORT void QXRateStateMachineGetState(QXRateStateMachineRef* machine, SorvikStateInfo* stateInfo);

SORVIK_END_DECLS

#endif
